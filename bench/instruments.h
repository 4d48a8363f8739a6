#pragma once
// The instruments of the benchmark feed and the text of one tick, shared by the feed server
// and the loop benchmark so that both measure the same messages.

namespace mdp::bench {

struct Instrument {
  const char* Name;
  double Price;
  int Decimals;
  double SpreadBp;  // typical spread in basis points
};

inline constexpr Instrument kInstruments[] = {
    {"EURUSD", 1.0855, 5, 1.0},  {"GBPUSD", 1.2650, 5, 1.5},  {"USDJPY", 149.50, 3, 1.2},
    {"USDCHF", 0.8820, 5, 1.8},  {"AUDUSD", 0.6550, 5, 2.0},  {"USDCAD", 1.3600, 5, 1.6},
    {"NZDUSD", 0.6100, 5, 2.5},  {"EURGBP", 0.8580, 5, 1.9},  {"EURJPY", 162.30, 3, 1.8},
    {"GBPJPY", 189.10, 3, 2.6},  {"XAUUSD", 2030.50, 2, 1.5}, {"XAGUSD", 23.10, 3, 8.0},
    {"BTCUSD", 42000.0, 2, 4.0}, {"ETHUSD", 2250.0, 2, 5.0},  {"US30", 37500.0, 1, 1.0},
    {"SPX500", 4750.0, 2, 1.0},  {"NAS100", 16800.0, 2, 1.2}, {"GER40", 16700.0, 2, 1.2},
    {"UK100", 7700.0, 2, 1.5},   {"USOIL", 72.50, 3, 4.0},
};
inline constexpr const char* kLiquidityProviders[] = {"LP1", "LP2", "LP3"};

// One tick as the feed writes it, for snprintf: the symbol, then bid, ask and spread each as
// a precision and a double, the time stamp's digits as a string, and the provider.
inline constexpr const char kTickFormat[] =
    "{\"type\":\"market_tick\",\"symbol\":\"%s\",\"bid\":%.*f,"
    "\"ask\":%.*f,\"spread\":%.*f,\"timestamp\":%s,\"lp\":\"%s\"}";

}  // namespace mdp::bench
