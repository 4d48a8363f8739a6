#include "driver/stages.h"
#include "stream/stream_connection.h"

namespace mdp::driver {

void stageConnectStream(RunContext& ctx) {
  ctx.console.out("");
  ctx.console.out("4. Connecting WebSocket...");
  auto conn = stream::connectWebSocket(ctx.options.wsURL, ctx.authToken, ctx.tls.get());
  if (!conn)
    ctx.console.fatalStop("WebSocket connection failed: " + conn.error().text());
  ctx.ws = std::move(*conn);
  ctx.console.out("   ✓ WebSocket connected");
}

stream::MessageSource& streamSource(RunContext& ctx) {
  return *ctx.ws;
}

void closeStream(RunContext& ctx) {
  if (ctx.ws)
    ctx.ws->close();
}

}  // namespace mdp::driver
