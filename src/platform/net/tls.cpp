#include "platform/net/tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "platform/base/errno_text.h"
#include "platform/net/ip.h"

namespace mdp::net {

// The OpenSSL objects of one connection, and the bridge that lets OpenSSL read and write
// through the Conn underneath with the deadline of the call in progress.
struct TlsConn::State {
  Conn* transport = nullptr;
  Deadline deadline = Deadline::none();
  std::optional<Error> transportError;  // the last failure of the Conn underneath
  BIO_METHOD* method = nullptr;
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;

  ~State() {
    if (ssl != nullptr)
      SSL_free(ssl);  // frees the BIO too
    if (ctx != nullptr)
      SSL_CTX_free(ctx);
    if (method != nullptr)
      BIO_meth_free(method);
  }
};

namespace {

using State = TlsConn::State;

int bioRead(BIO* bio, char* out, int len) {
  auto* st = static_cast<State*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  if (len <= 0)
    return 0;
  auto n = st->transport->read(std::span<char>(out, static_cast<size_t>(len)), st->deadline);
  if (n)
    return static_cast<int>(*n);
  st->transportError = n.error();
  if (n.error().kind() == ErrorKind::kEof)
    return 0;
  return -1;
}

int bioWrite(BIO* bio, const char* in, int len) {
  auto* st = static_cast<State*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  if (len <= 0)
    return 0;
  auto ok = st->transport->writeAll(std::string_view(in, static_cast<size_t>(len)), st->deadline);
  if (ok)
    return len;
  st->transportError = ok.error();
  return -1;
}

long bioCtrl(BIO*, int cmd, long, void*) {
  return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}

int bioCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

std::string opensslReason() {
  const unsigned long e = ERR_peek_last_error();
  ERR_clear_error();
  if (e == 0)
    return "handshake failure";
  const char* reason = ERR_reason_error_string(e);
  return reason != nullptr ? reason : "error " + std::to_string(ERR_GET_REASON(e));
}

// The error for a failed SSL call: the transport's own failure when there was one,
// else OpenSSL's reason.
Error failure(State& st, int sslError, bool inRecord) {
  if (st.transportError) {
    ERR_clear_error();
    Error e = *st.transportError;
    st.transportError.reset();
    if (e.kind() == ErrorKind::kEof && inRecord)
      return unexpectedEof();
    return e;
  }
  if (sslError == SSL_ERROR_ZERO_RETURN) {
    ERR_clear_error();
    return Error("EOF", ErrorKind::kEof);
  }
  return Error("tls: " + opensslReason(), ErrorKind::kProtocol);  // clears the queue
}

constexpr size_t kMaxPemFile = 1 << 20;

const std::string kVerifyFailed = "tls: failed to verify certificate: ";

// The whole file, or the reason it cannot be had.
Result<std::string> readPemFile(const std::string& path) {
  errno = 0;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr)
    return Error("open: " + errnoText(errno != 0 ? errno : ENOENT));
  std::string bytes;
  char buf[16 * 1024];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && bytes.size() <= kMaxPemFile)
    bytes.append(buf, n);
  const bool failed = std::ferror(f) != 0;
  const int readErrno = errno;
  std::fclose(f);
  if (failed)
    return Error("read: " + errnoText(readErrno != 0 ? readErrno : EIO));
  if (bytes.size() > kMaxPemFile)
    return Error("larger than 1 MiB");
  return bytes;
}

// Every PEM certificate in the file at `path`, in file order (the caller frees them), or
// the reason there is none.
Result<std::vector<X509*>> pemCertificates(const std::string& path) {
  auto pem = readPemFile(path);
  if (!pem)
    return pem.error();
  std::vector<X509*> out;
  BIO* bio = BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
  while (bio != nullptr) {
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    if (cert == nullptr)
      break;
    out.push_back(cert);
  }
  BIO_free(bio);
  ERR_clear_error();  // the end of the file reads as an error
  if (out.empty())
    return Error("no PEM certificate in the file");
  return out;
}

// Every PEM block in the file at `path` read as a certificate, in file order (the caller
// frees them). A file with no certificate fails as pemCertificates does; one whose
// certificates come with a block that is not one (another kind, a broken encoding, DER
// that is not a whole certificate) fails naming the first such block: "PEM block 3 is not
// a certificate", counting from 1.
Result<std::vector<X509*>> pemCertificatesOnly(const std::string& path) {
  auto pem = readPemFile(path);
  if (!pem)
    return pem.error();
  std::vector<X509*> out;
  size_t blocks = 0;
  size_t firstBad = 0;
  BIO* bio = BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
  while (bio != nullptr) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    ERR_clear_error();
    const int before = BIO_pending(bio);
    const bool read = PEM_read_bio(bio, &name, &header, &data, &length) == 1;
    if (!read && ERR_GET_REASON(ERR_peek_last_error()) == PEM_R_NO_START_LINE)
      break;  // no further block
    ++blocks;
    X509* cert = nullptr;
    if (read &&
        (std::strcmp(name, PEM_STRING_X509) == 0 || std::strcmp(name, PEM_STRING_X509_OLD) == 0)) {
      const unsigned char* p = data;
      cert = d2i_X509(nullptr, &p, length);
      if (cert != nullptr && p != data + length) {
        X509_free(cert);
        cert = nullptr;
      }
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    if (cert != nullptr) {
      out.push_back(cert);
    } else if (firstBad == 0) {
      firstBad = blocks;
    }
    if (BIO_pending(bio) == before)
      break;  // nothing was consumed: no block can follow
  }
  BIO_free(bio);
  ERR_clear_error();
  if (out.empty())
    return Error("no PEM certificate in the file");
  if (firstBad != 0) {
    for (X509* c : out) X509_free(c);
    return Error("PEM block " + std::to_string(firstBad) + " is not a certificate");
  }
  return out;
}

// Never prompts: an encrypted key fails to load.
int noPassphrase(char*, int, int, void*) {
  return -1;
}

}  // namespace

TlsConfig::~TlsConfig() {
  if (context_ != nullptr)
    SSL_CTX_free(context_);
  for (X509* c : trusted_) X509_free(c);
  for (X509* c : chain_) X509_free(c);
  X509_free(cert_);
  EVP_PKEY_free(key_);
}

Status TlsConfig::addTrustedFile(const std::string& path) {
  auto certs = pemCertificatesOnly(path);
  if (!certs)
    return certs.error();
  trusted_.insert(trusted_.end(), certs->begin(), certs->end());
  return Status::success();
}

Status TlsConfig::setClientCertificate(const std::string& path) {
  auto read = pemCertificates(path);
  if (!read)
    return read.error();
  const std::vector<X509*>& certs = *read;
  X509_free(cert_);
  for (X509* c : chain_) X509_free(c);
  cert_ = certs.front();
  chain_.assign(certs.begin() + 1, certs.end());
  return Status::success();
}

Status TlsConfig::setClientKey(const std::string& path) {
  auto pem = readPemFile(path);
  if (!pem)
    return pem.error();
  BIO* bio = BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
  EVP_PKEY* key =
      bio != nullptr ? PEM_read_bio_PrivateKey(bio, nullptr, noPassphrase, nullptr) : nullptr;
  BIO_free(bio);
  ERR_clear_error();
  if (key == nullptr) {
    if (pem->find("ENCRYPTED") != std::string::npos)
      return Error("the key is encrypted");
    return Error("no PEM private key in the file");
  }
  if (cert_ == nullptr || X509_check_private_key(cert_, key) != 1) {
    ERR_clear_error();
    EVP_PKEY_free(key);
    return Error("the key does not match the certificate");
  }
  EVP_PKEY_free(key_);
  key_ = key;
  return Status::success();
}

Status TlsConfig::applyTo(ssl_ctx_st* ctx) const {
  ERR_clear_error();
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  for (X509* c : trusted_) {
    if (X509_STORE_add_cert(store, c) != 1)
      return Error("tls: " + opensslReason(), ErrorKind::kOther);
  }
  return applyClientCertificate(ctx);
}

Status TlsConfig::shareRootsWith(void* sslCtx, bool acceptPartialChain) const {
  ERR_clear_error();
  auto* ctx = static_cast<SSL_CTX*>(sslCtx);
  // set1: the context takes a reference of its own and lets go of the store it had.
  SSL_CTX_set1_cert_store(ctx, SSL_CTX_get_cert_store(context_));
  if (acceptPartialChain &&
      X509_VERIFY_PARAM_set_flags(SSL_CTX_get0_param(ctx), X509_V_FLAG_PARTIAL_CHAIN) != 1) {
    return Error("tls: " + opensslReason(), ErrorKind::kOther);
  }
  return applyClientCertificate(ctx);
}

Status TlsConfig::applyClientCertificate(ssl_ctx_st* ctx) const {
  if (cert_ != nullptr) {
    if (SSL_CTX_use_certificate(ctx, cert_) != 1 || SSL_CTX_use_PrivateKey(ctx, key_) != 1)
      return Error("tls: " + opensslReason(), ErrorKind::kOther);
    for (X509* c : chain_) {
      if (SSL_CTX_add1_chain_cert(ctx, c) != 1)
        return Error("tls: " + opensslReason(), ErrorKind::kOther);
    }
  }
  return Status::success();
}

TlsConn::TlsConn(std::unique_ptr<Conn> inner, std::unique_ptr<State> state)
    : inner_(std::move(inner)), state_(std::move(state)) {}

TlsConn::~TlsConn() {
  if (!closed_)
    inner_->close();
}

namespace {

// A client context with the settings of every connection: TLS 1.2 at least, the peer's
// certificate verified against the default roots, and `config`'s additions (may be null).
// `rootFileLoaded`, when given, tells whether the default root file gave the store anything.
Result<SSL_CTX*> newClientContext(const TlsConfig* config, bool* rootFileLoaded = nullptr) {
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr)
    return Error("tls: " + opensslReason(), ErrorKind::kOther);
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // Honours SSL_CERT_FILE and SSL_CERT_DIR, else the system's roots.
  SSL_CTX_set_default_verify_paths(ctx);
  ERR_clear_error();  // a missing default location is not an error by itself
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  // The directory is looked up on demand: whatever the store holds now came from the file.
  if (rootFileLoaded != nullptr)
    *rootFileLoaded = sk_X509_OBJECT_num(X509_STORE_get0_objects(store)) > 0;
  // Trusted issuers first: OpenSSL's default already, written into the store itself so
  // that libcurl, which sets it on the store it verifies with, changes nothing when it
  // shares this one (shareRootsWith).
  X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST);
  if (config != nullptr) {
    if (Status applied = config->applyTo(ctx); !applied) {
      SSL_CTX_free(ctx);
      return applied.error();
    }
  }
  return ctx;
}

}  // namespace

Status TlsConfig::prepareClientContext() const {
  std::call_once(contextOnce_, [this] {
    auto ctx = newClientContext(this, &rootFileLoaded_);
    if (ctx)
      context_ = *ctx;
    else
      contextError_ = ctx.error();
    ERR_clear_error();
  });
  if (contextError_)
    return *contextError_;
  return Status::success();
}

Result<std::unique_ptr<TlsConn>> tlsClient(std::unique_ptr<Conn> inner, std::string_view serverName,
                                           Deadline deadline, const TlsConfig* config) {
  auto st = std::make_unique<State>();
  st->transport = inner.get();
  st->deadline = deadline;
  const std::string name(serverName);
  auto fail = [&](Error e) -> Result<std::unique_ptr<TlsConn>> {
    ERR_clear_error();
    inner->close();
    return e;
  };

  // The configuration's shared context, one reference more for this connection; without
  // a configuration, a context of its own.
  if (config != nullptr) {
    if (Status prepared = config->prepareClientContext(); !prepared)
      return fail(prepared.error());
    st->ctx = config->clientContext();
    SSL_CTX_up_ref(st->ctx);
  } else {
    auto ctx = newClientContext(nullptr);
    if (!ctx)
      return fail(ctx.error());
    st->ctx = *ctx;
  }
  ERR_clear_error();

  st->method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "mdp-conn");
  if (st->method == nullptr)
    return fail(Error("tls: " + opensslReason(), ErrorKind::kOther));
  BIO_meth_set_read(st->method, bioRead);
  BIO_meth_set_write(st->method, bioWrite);
  BIO_meth_set_ctrl(st->method, bioCtrl);
  BIO_meth_set_create(st->method, bioCreate);

  st->ssl = SSL_new(st->ctx);
  BIO* bio = BIO_new(st->method);
  if (st->ssl == nullptr || bio == nullptr) {
    if (bio != nullptr)
      BIO_free(bio);
    return fail(Error("tls: " + opensslReason(), ErrorKind::kOther));
  }
  BIO_set_data(bio, st.get());
  SSL_set_bio(st->ssl, bio, bio);
  SSL_set_read_ahead(st->ssl, 1);  // take whole socket reads, not one record header at a time

  // Without a name there is nothing to verify the certificate against: refuse, rather
  // than let an empty name turn the host check off.
  if (name.empty())
    return fail(Error("tls: no server name to verify", ErrorKind::kOther));
  const bool named = isIpLiteral(name)
                         ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(st->ssl), name.c_str()) == 1
                         : SSL_set_tlsext_host_name(st->ssl, name.c_str()) == 1 &&
                               SSL_set1_host(st->ssl, name.c_str()) == 1;
  if (!named)
    return fail(Error("tls: " + opensslReason(), ErrorKind::kOther));

  const int rc = SSL_connect(st->ssl);
  if (rc != 1) {
    const long verify = SSL_get_verify_result(st->ssl);
    if (verify != X509_V_OK)
      return fail(Error(certificateErrorText(verify, name), ErrorKind::kProtocol));
    const int err = SSL_get_error(st->ssl, rc);
    return fail(failure(*st, err, false));
  }
  st->deadline = Deadline::none();
  return std::unique_ptr<TlsConn>(new TlsConn(std::move(inner), std::move(st)));
}

Result<size_t> TlsConn::read(std::span<char> into, Deadline deadline) {
  if (closed_) {
    return Error("read " + description() + ": use of closed network connection",
                 ErrorKind::kNetwork);
  }
  state_->deadline = deadline;
  size_t n = 0;
  const int len = into.size() > INT_MAX ? INT_MAX : static_cast<int>(into.size());
  if (SSL_read_ex(state_->ssl, into.data(), static_cast<size_t>(len), &n) == 1)
    return n;
  const int err = SSL_get_error(state_->ssl, 0);
  return failure(*state_, err, SSL_pending(state_->ssl) > 0);
}

Status TlsConn::writeAll(std::string_view bytes, Deadline deadline) {
  if (closed_) {
    return Error("write " + description() + ": use of closed network connection",
                 ErrorKind::kNetwork);
  }
  state_->deadline = deadline;
  size_t done = 0;
  while (done < bytes.size()) {
    size_t n = 0;
    if (SSL_write_ex(state_->ssl, bytes.data() + done, bytes.size() - done, &n) != 1) {
      return failure(*state_, SSL_get_error(state_->ssl, 0), false);
    }
    done += n;
  }
  return Status::success();
}

void TlsConn::close() {
  if (closed_)
    return;
  closed_ = true;
  state_->deadline = Deadline::after(std::chrono::seconds(1));
  SSL_shutdown(state_->ssl);  // sends close_notify; the peer's answer is not awaited
  ERR_clear_error();
  inner_->close();
}

std::string certificateErrorText(long code, std::string_view host) {
  std::string why;
  switch (code) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return certificateHostMismatchText(host);
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      why = "x509: certificate signed by unknown authority";
      break;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      why = "x509: certificate has expired or is not yet valid";
      break;
    default:
      why = std::string("x509: ") + X509_verify_cert_error_string(code);
  }
  return kVerifyFailed + why;
}

std::string certificateHostMismatchText(std::string_view host) {
  return kVerifyFailed + "x509: certificate is not valid for " + std::string(host);
}

std::string_view opensslRuntimeVersion() {
  return OpenSSL_version(OPENSSL_VERSION_STRING);
}

}  // namespace mdp::net
