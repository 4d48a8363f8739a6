"""The pipeline's counters and its one-second OHLC bars.

PipelineCounters holds what GET /api/admin/pipeline-stats reports. OhlcBuilder keeps one open
bar per symbol for the current second of the tick timestamps and counts a bar as generated
when its second is over (a tick of a later second arrived, or sweep() saw the second pass).
Neither does I/O or knows about clients.
"""


class PipelineCounters:
    def __init__(self):
        self.ticks_received = 0
        self.ticks_processed = 0
        self.ticks_dropped = 0
        self.latency_total_ms = 0.0
        self.clients_connected = 0
        self.ohlc_bars_generated = 0
        self.quotes_distributed = 0

    def record_latency(self, latency_ms):
        self.latency_total_ms += latency_ms

    def snapshot(self):
        """The statistics object, in the order the endpoint writes its members."""
        average = self.latency_total_ms / self.ticks_processed if self.ticks_processed else 0.0
        return {
            "ticks_received": self.ticks_received,
            "ticks_processed": self.ticks_processed,
            "ticks_dropped": self.ticks_dropped,
            "avg_latency_ms": round(average, 4),
            "clients_connected": self.clients_connected,
            "ohlc_bars_generated": self.ohlc_bars_generated,
            "quotes_distributed": self.quotes_distributed,
        }


class Bar:
    __slots__ = ("second", "open", "high", "low", "close", "ticks")

    def __init__(self, second, price):
        self.second = second
        self.open = self.high = self.low = self.close = price
        self.ticks = 1

    def add(self, price):
        self.high = max(self.high, price)
        self.low = min(self.low, price)
        self.close = price
        self.ticks += 1


class OhlcBuilder:
    def __init__(self):
        self._open = {}

    def add(self, symbol, price, timestamp_ms):
        """Adds one mid price; returns the bar it closed, if the tick began a new second.
        A tick older than the open bar's second is folded into the open bar."""
        second = timestamp_ms // 1000
        bar = self._open.get(symbol)
        if bar is None:
            self._open[symbol] = Bar(second, price)
            return None
        if second > bar.second:
            self._open[symbol] = Bar(second, price)
            return bar
        bar.add(price)
        return None

    def sweep(self, now_ms):
        """Closes and returns every bar whose second ended before now_ms."""
        second = now_ms // 1000
        closed = [bar for bar in self._open.values() if bar.second < second]
        self._open = {s: b for s, b in self._open.items() if b.second >= second}
        return closed
