"""The simulated market: liquidity providers quoting currency pairs around a random walk.

Each symbol has a mid price that moves by small log-normal steps and is pulled gently back
towards its reference level, so long runs stay realistic. Each tick is one LP's two-sided
quote for one symbol: the LP's typical spread for the pair with a little jitter, a few
basis points at most, and the current time in milliseconds (shifted by the clock offset
knob). A configurable share of ticks is deliberately broken in one of the ways a faulty
pipeline breaks them. The market knows nothing of clients, Redis or counters.
"""

import math
import random

DEFAULT_SYMBOLS = ("EURUSD", "GBPUSD", "USDJPY", "AUDUSD", "USDCHF", "USDCAD", "NZDUSD", "EURGBP")
DEFAULT_LPS = ("LP1", "LP2", "LP3", "LP4")

# Typical mid price and typical interbank spread in pips for the pairs the market knows.
REFERENCE = {
    "EURUSD": (1.0850, 0.6),
    "GBPUSD": (1.2650, 0.9),
    "USDJPY": (149.50, 0.8),
    "AUDUSD": (0.6550, 0.8),
    "USDCHF": (0.8850, 1.0),
    "USDCAD": (1.3550, 1.1),
    "NZDUSD": (0.6050, 1.2),
    "EURGBP": (0.8580, 1.0),
}
UNKNOWN_SPREAD_PIPS = 1.5

# Each LP quotes wider or narrower than the market's typical spread by this factor.
LP_SPREAD_FACTORS = (1.0, 1.3, 1.6, 2.0, 1.15, 1.45, 1.8, 2.2)

STEP_VOLATILITY = 0.000015  # 0.15 bp per tick, one sigma
MEAN_REVERSION = 0.001
MAX_SPREAD_FRACTION = 0.001  # 10 bp: no LP quotes wider, whatever the pair

# Ways a tick is broken when the invalid-tick knob picks it; every one of them fails the
# usual validation rules (positive prices, bid < ask, spread <= 50 bp, fresh timestamp,
# a symbol).
FAULTS = ("crossed", "wide_spread", "zero_bid", "stale", "no_symbol")
STALE_MS = 120_000


def parse_symbols(text):
    """"EURUSD,GBPUSD" or "EURUSD,XAUUSD=2030.5": a list of (symbol, mid or None).
    Raises ValueError for an empty list, an empty or repeated symbol, or a bad price."""
    result = []
    seen = set()
    for item in text.split(","):
        name, sep, price = item.strip().partition("=")
        name = name.strip()
        if not name:
            raise ValueError(f"empty symbol in {text!r}")
        if name in seen:
            raise ValueError(f"symbol {name} given twice")
        seen.add(name)
        mid = None
        if sep:
            mid = float(price)
            if not math.isfinite(mid) or mid <= 0:
                raise ValueError(f"price of {name} must be positive")
        result.append((name, mid))
    return result


class _Instrument:
    __slots__ = ("symbol", "reference", "mid", "pip", "decimals", "spread_pips")

    def __init__(self, symbol, mid):
        known_mid, spread_pips = REFERENCE.get(symbol, (None, UNKNOWN_SPREAD_PIPS))
        self.symbol = symbol
        self.reference = mid if mid is not None else (known_mid or 1.0)
        self.mid = self.reference
        # A pip is 0.0001 for prices below 10 (0.01 for a price like USDJPY's, and so on
        # up); very small prices get a pip at their own fourth significant digit. Quotes
        # carry one decimal more than the pip.
        magnitude = math.floor(math.log10(self.reference))
        exponent = max(magnitude, 0) - 4 if magnitude >= -1 else magnitude - 3
        self.pip = 10.0 ** exponent
        self.decimals = max(0, 1 - exponent)
        self.spread_pips = spread_pips


class Market:
    def __init__(self, symbols, lps, rng, invalid_ratio=0.0, clock_offset_ms=0):
        """symbols: list of (symbol, mid or None); lps: LP names; rng: random.Random."""
        self._instruments = [_Instrument(s, m) for s, m in symbols]
        self._lps = list(lps)
        self._rng = rng
        self._invalid_ratio = invalid_ratio
        self._clock_offset_ms = clock_offset_ms
        self._fault_index = 0

    @property
    def symbols(self):
        return [i.symbol for i in self._instruments]

    def next_tick(self, now_ms):
        """One LP quote for a random symbol, stamped now_ms plus the clock offset: a dict
        with the members type, symbol, bid, ask, spread, timestamp and lp, in that order."""
        rng = self._rng
        inst = self._instruments[rng.randrange(len(self._instruments))]
        lp_index = rng.randrange(len(self._lps))
        inst.mid *= math.exp(rng.gauss(0.0, STEP_VOLATILITY))
        inst.mid += (inst.reference - inst.mid) * MEAN_REVERSION
        factor = LP_SPREAD_FACTORS[lp_index % len(LP_SPREAD_FACTORS)]
        spread = inst.spread_pips * factor * rng.uniform(0.8, 1.3) * inst.pip
        spread = min(spread, inst.mid * MAX_SPREAD_FRACTION)
        step = 10.0 ** -inst.decimals
        bid = round(inst.mid - spread / 2, inst.decimals)
        ask = round(inst.mid + spread / 2, inst.decimals)
        if ask <= bid:
            ask = round(bid + step, inst.decimals)
        tick = {
            "type": "market_tick",
            "symbol": inst.symbol,
            "bid": bid,
            "ask": ask,
            "spread": round(ask - bid, inst.decimals),
            "timestamp": now_ms + self._clock_offset_ms,
            "lp": self._lps[lp_index],
        }
        if self._invalid_ratio > 0 and rng.random() < self._invalid_ratio:
            self._break(tick, inst.decimals)
        return tick

    def _break(self, tick, decimals):
        fault = FAULTS[self._fault_index % len(FAULTS)]
        self._fault_index += 1
        if fault == "crossed":
            tick["bid"], tick["ask"] = tick["ask"], tick["bid"]
        elif fault == "wide_spread":
            tick["ask"] = round(tick["bid"] * 1.01, decimals)  # 100 bp
        elif fault == "zero_bid":
            tick["bid"] = 0.0
        elif fault == "stale":
            tick["timestamp"] -= STALE_MS
        else:
            tick["symbol"] = ""
        tick["spread"] = round(tick["ask"] - tick["bid"], decimals)


def make_rng(seed):
    return random.Random(seed)
