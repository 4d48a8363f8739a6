/*
 * Makes the login exchange. getAuthToken sends the body built by loginBody, gathers the answer in
 * a JsonBodyCollector and decodes it into a LoginResponse, returning at the first step that fails.
 * It does not call checkTokenField, so the endpoint's member name must already have passed that
 * check.
 */
#include "backend_client/login.h"

#include "backend_client/backend_http.h"
#include "platform/http/client.h"
#include "platform/json/binding.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"

namespace mdp::backend {
namespace {

constexpr json::Field kLoginResponseFields[] = {
    json::field<&LoginResponse::Token>("token"),
};
constexpr auto kLoginResponseRecord =
    json::record<LoginResponse>("LoginResponse", kLoginResponseFields);

}  // namespace

Status checkTokenField(std::string_view field) {
  if (field.empty())
    return Error("must not be empty");
  if (!json::plainMemberName(field))
    return Error("must hold no control character, quote or backslash");
  return {};
}

std::string loginBody(const LoginSettings& settings) {
  return json::writeStringObject(
      {{"username", settings.username}, {"password", settings.password}});
}

Result<std::string> getAuthToken(http::Client& client, std::string_view backendURL,
                                 const LoginSettings& settings, const LoginEndpoint& endpoint) {
  http::Request request;
  request.method = "POST";
  request.url = backendCallUrl(backendURL, endpoint.path, kDefaultLoginPath);
  request.headers = {{"Content-Type", "application/json"}};
  request.body = loginBody(settings);
  request.timeout = kBackendCallTimeout;
  request.maxBodyBytes = kMaxBackendBody;
  request.requireSuccessStatus = true;
  JsonBodyCollector body;
  // add returns false once the JSON value is complete; that ends the reading without failing the
  // call, so decoding still follows.
  auto response = client.send(request, [&body](std::string_view chunk) { return body.add(chunk); });
  if (!response)
    return response.error();
  LoginResponse answer;
  // The member name is known only at run time, so the record is rebuilt for each call; the binding
  // to Token stays the same.
  const json::Field tokenField[] = {json::renamed(kLoginResponseFields[0], endpoint.tokenField)};
  const json::Record<LoginResponse> record(
      json::RecordSchema{kLoginResponseRecord.schema().name, tokenField});
  if (Status st = json::readStream(body.text(), record, answer); !st) {
    return st.error();
  }
  // A missing member is no reader error: {"access_token":"t2"} read for "token" leaves Token empty
  // and ends here.
  if (answer.Token.empty())
    return Error("login response carried no token", ErrorKind::kProtocol);
  return std::move(answer.Token);
}

}  // namespace mdp::backend
