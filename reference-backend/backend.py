#!/usr/bin/python3
"""Reference market-data backend: run it, then point mdp-e2e at it.

    MDP_BACKEND_USERNAME=demo MDP_BACKEND_PASSWORD=... \\
        /usr/bin/python3 reference-backend/backend.py --port 8080 --redis 127.0.0.1:6379

It checks Redis first, then binds its port and prints "listening on HOST:PORT" on standard
output (the chosen port with --port 0); everything else it says goes to standard error.
Exit status: 0 after SIGINT or SIGTERM, 1 when Redis or the port is unavailable, 2 for a bad
setting. Standard library only.
"""

import asyncio
import signal
import sys
import time

import redis_store
import server
import settings as settings_module


def log(text):
    stamp = time.strftime("%Y-%m-%d %H:%M:%S")
    print(f"{stamp} backend: {text}", file=sys.stderr, flush=True)


def describe(settings):
    knobs = []
    for name in ("invalid_ratio", "drop_ratio", "close_after", "oversize_after", "stats_delay",
                 "login_delay",
                 "clock_offset_ms", "ping_interval"):
        value = getattr(settings, name)
        if value:
            knobs.append(f"{name.replace('_', '-')}={value}")
    if settings.pause_for:
        knobs.append(f"pause {settings.pause_for}s after {settings.pause_after}s")
    if settings.storage_stop_after:
        knobs.append(f"storage stops after {settings.storage_stop_after}s")
    if settings.storage_skip_symbol:
        knobs.append(f"{settings.storage_skip_symbol} never stored")
    symbols = ",".join(s for s, _ in settings.symbols)
    text = f"{symbols} at {settings.rate:g} ticks/s from {len(settings.lps)} LPs"
    if knobs:
        text += "; faults: " + ", ".join(knobs)
    return text


async def run(settings):
    host, port = settings.redis
    store = redis_store.RedisStore(host, port, settings.redis_cap, settings.redis_password, log,
                                   settings.key_pattern)
    try:
        await store.connect()
    except redis_store.RedisUnavailable as error:
        log(f"error: {error}")
        return 1
    backend = server.Backend(settings, store, log)
    try:
        await backend.start()
    except OSError as error:
        log(f"error: cannot listen on {settings.host}:{settings.port}: "
            f"{error.strerror or error}")
        await store.close()
        return 1
    if not settings.login_enabled:
        log(f"login disabled: set {settings_module.ENV_USERNAME} and "
            f"{settings_module.ENV_PASSWORD} to allow logins")
    log(describe(settings) + f"; Redis {store.address}")
    shown_host = f"[{settings.host}]" if ":" in settings.host else settings.host
    print(f"listening on {shown_host}:{backend.port}", flush=True)

    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for signum in (signal.SIGINT, signal.SIGTERM):
        loop.add_signal_handler(signum, stop.set)
    await stop.wait()
    log("stopping")
    await backend.stop()
    await store.close()
    log(f"stopped ({backend.counters.ticks_processed} ticks processed, {store.stored} stored)")
    return 0


def main(argv):
    try:
        settings = settings_module.parse(argv)
    except settings_module.SettingsError as error:
        print(f"backend.py: error: {error}", file=sys.stderr)
        return 2
    return asyncio.run(run(settings))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
