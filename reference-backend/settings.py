"""The backend's settings: command-line flags, each with an environment variable as its
default (--invalid-ratio and MDP_BACKEND_INVALID_RATIO), a flag winning over its variable.

The login credentials and the Redis password come from the environment only, so they never
show in a process listing; there are no built-in credentials, and without them every login
is refused. parse() validates everything and raises SettingsError with a readable reason.
"""

import argparse
import os

import market
import redis_store

ENV_PREFIX = "MDP_BACKEND_"
ENV_USERNAME = "MDP_BACKEND_USERNAME"
ENV_PASSWORD = "MDP_BACKEND_PASSWORD"
ENV_TOKEN = "MDP_BACKEND_TOKEN"
ENV_REDIS_PASSWORD = "MDP_BACKEND_REDIS_PASSWORD"


class SettingsError(Exception):
    pass


def _ratio(text):
    value = float(text)
    if not 0.0 <= value <= 1.0:
        raise ValueError("must lie between 0 and 1")
    return value


def _seconds(text):
    value = float(text)
    if not 0.0 <= value <= 86400.0:
        raise ValueError("must be a number of seconds between 0 and 86400")
    return value


def _count(text):
    value = int(text)
    if value < 0:
        raise ValueError("must not be negative")
    return value


def _port(text):
    value = int(text)
    if not 0 <= value <= 65535:
        raise ValueError("must be a port number, 0 for any free one")
    return value


def _rate(text):
    value = float(text)
    if not 0.0 < value <= 100_000.0:
        raise ValueError("must be above 0 and at most 100000 ticks per second")
    return value


def _cap(text):
    value = int(text)
    if value < 1:
        raise ValueError("must be at least 1")
    return value


def _names(text):
    names = [n.strip() for n in text.split(",")]
    if not names or any(not n for n in names):
        raise ValueError("must be a comma-separated list of non-empty names")
    return names


def _int(text):
    return int(text)


def _path(text):
    if not text.startswith("/"):
        raise ValueError('must start with "/"')
    return text


def _header_name(text):
    allowed = set("!#$%&'*+-.^_`|~0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ")
    if any(c not in allowed for c in text):
        raise ValueError("must be an HTTP header name")
    return text.lower() or None


def _key_pattern(text):
    if "{symbol}" not in text:
        raise ValueError("must hold {symbol}")
    return text


def _member(text):
    if not text:
        raise ValueError("must not be empty")
    return text


# (flag, converter, default, help)
FLAGS = [
    ("host", str, "127.0.0.1", "address to listen on"),
    ("port", _port, "8080", "port for HTTP and WebSocket; 0 picks a free one"),
    ("redis", redis_store.parse_address, "127.0.0.1:6379", "Redis address host:port"),
    ("symbols", market.parse_symbols, ",".join(market.DEFAULT_SYMBOLS),
     "comma-separated symbols; SYMBOL=PRICE sets the starting mid of an unknown one"),
    ("lps", _names, ",".join(market.DEFAULT_LPS), "comma-separated liquidity provider names"),
    ("rate", _rate, "200", "ticks per second, all symbols together"),
    ("quote-interval", _seconds, "1", "seconds between quote messages to each client; 0 for none"),
    ("redis-cap", _cap, "10000", "newest ticks kept per symbol list (LTRIM)"),
    ("seed", _int, "", "random seed for a repeatable market; random when empty"),
    ("invalid-ratio", _ratio, "0", "share of ticks sent broken (0..1)"),
    ("drop-ratio", _ratio, "0", "share of ticks the pipeline drops (0..1)"),
    ("pause-after", _seconds, "0", "seconds after a client connects before its feed pauses"),
    ("pause-for", _seconds, "0", "seconds the feed pauses for each client; 0 for no pause"),
    ("pause-symbol", str, "", "pause only this symbol's ticks; every message when empty"),
    ("storage-stop-after", _seconds, "0",
     "seconds after the backend starts when the pipeline stops writing ticks to Redis (the "
     "feed goes on); 0 for never"),
    ("storage-skip-symbol", str, "", "symbol whose ticks are never written to Redis"),
    ("close-after", _count, "0", "close each client's feed after this many ticks; 0 for never"),
    ("oversize-after", _count, "0",
     "after this many ticks, send each client one binary message of 64 MiB + 1 byte (one byte "
     "over a client's 64 MiB message cap), then go on; 0 for never"),
    ("stats-delay", _seconds, "0", "seconds to wait before answering the statistics"),
    ("login-delay", _seconds, "0", "seconds to wait before answering a login"),
    ("clock-offset-ms", _int, "0", "milliseconds added to every tick timestamp"),
    ("ping-interval", _seconds, "0", "seconds between pings to each client; 0 for none"),
    ("stats-path", _path, "/api/admin/pipeline-stats", "path of the pipeline statistics"),
    ("login-path", _path, "/api/login", "path of the login"),
    ("ws-path", _path, "/ws", "path of the WebSocket feed"),
    ("token-query", str, "token", "query parameter of the feed carrying the token; "
     "empty for none"),
    ("token-header", _header_name, "", "header carrying the feed token, as 'Bearer TOKEN' or "
     "the token alone; the query parameter is then not read"),
    ("key-pattern", _key_pattern, "market_data:{symbol}",
     "Redis key of a symbol's tick list; {symbol} is replaced by the symbol"),
    ("login-token-field", _member, "token", "member of the login answer holding the token"),
]


def env_name(flag):
    return ENV_PREFIX + flag.upper().replace("-", "_")


def build_parser():
    parser = argparse.ArgumentParser(
        prog="backend.py",
        description="Reference market-data backend: simulated ticks, Redis tick lists, "
                    "pipeline statistics, login and a WebSocket feed on one port.",
        epilog=f"Every flag can also be set by its environment variable ({env_name('rate')} "
               f"for --rate). Login: {ENV_USERNAME} and {ENV_PASSWORD}; an extra fixed feed "
               f"token: {ENV_TOKEN}; Redis password: {ENV_REDIS_PASSWORD}.")
    for flag, _, default, text in FLAGS:
        parser.add_argument("--" + flag, default=None, metavar=flag.upper().replace("-", "_"),
                            help=f"{text} (default {default or 'none'}; env {env_name(flag)})")
    return parser


class Settings:
    """Validated settings; attribute names are the flags with "_" for "-"."""

    def __init__(self, values, env):
        self.__dict__.update(values)
        self.username = env.get(ENV_USERNAME) or None
        self.password = env.get(ENV_PASSWORD) or None
        self.static_token = env.get(ENV_TOKEN) or None
        self.redis_password = env.get(ENV_REDIS_PASSWORD) or None

    @property
    def login_enabled(self):
        return self.username is not None and self.password is not None


def parse(argv, env=None):
    env = os.environ if env is None else env
    args = build_parser().parse_args(argv)
    values = {}
    for flag, convert, default, _ in FLAGS:
        attr = flag.replace("-", "_")
        given = getattr(args, attr)
        source = "--" + flag
        if given is None:
            given = env.get(env_name(flag))
            source = env_name(flag)
            if given is None:
                given = default
                source = None
        if given == "" and flag in ("seed", "token-header"):
            values[attr] = None
            continue
        try:
            values[attr] = convert(given)
        except ValueError as error:
            where = source or "the default of --" + flag
            raise SettingsError(f"{where}: {given!r}: {error}") from None
    return Settings(values, env)
