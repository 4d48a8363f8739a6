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

std::string loginBody(const LoginSettings& settings) {
  return json::writeStringObject(
      {{"username", settings.username}, {"password", settings.password}});
}

Result<std::string> getAuthToken(http::Client& client, std::string_view backendURL,
                                 const LoginSettings& settings) {
  http::Request request;
  request.method = "POST";
  request.url = std::string(backendURL) + "/api/login";
  request.headers = {{"Content-Type", "application/json"}};
  request.body = loginBody(settings);
  request.timeout = kBackendCallTimeout;
  request.maxBodyBytes = kMaxBackendBody;
  request.requireSuccessStatus = true;
  JsonBodyCollector body;
  auto response = client.send(request, [&body](std::string_view chunk) { return body.add(chunk); });
  if (!response)
    return response.error();
  LoginResponse answer;
  if (Status st = json::readStream(body.text(), kLoginResponseRecord, answer); !st) {
    return st.error();
  }
  if (answer.Token.empty())
    return Error("login response carried no token", ErrorKind::kProtocol);
  return std::move(answer.Token);
}

}  // namespace mdp::backend
