#!/usr/bin/env python3
"""A TCP proxy on 127.0.0.1 that holds every byte back by a fixed time in each
direction, so that a loopback link gets the round trip of a real one (the
kernel's netem is not available here). Bandwidth is left to tc.

usage: delay_proxy.py LISTEN_PORT TARGET_PORT ONE_WAY_DELAY_MS
"""

import asyncio
import sys

CHUNK = 65536
# Chunks waiting for their time, per direction; past this the proxy stops
# reading, so a fast sender is held back instead of buffered without end.
QUEUED_CHUNKS = 256


async def pump(reader, writer, delay):
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue(maxsize=QUEUED_CHUNKS)

    async def send():
        try:
            while True:
                due, data = await queue.get()
                wait = due - loop.time()
                if wait > 0:
                    await asyncio.sleep(wait)
                if not data:
                    if writer.can_write_eof():
                        writer.write_eof()
                    return
                writer.write(data)
                await writer.drain()
        except (ConnectionError, OSError):
            return

    sender = asyncio.create_task(send())
    try:
        while not sender.done():
            data = await reader.read(CHUNK)
            await queue.put((loop.time() + delay, data))
            if not data:
                break
    except (ConnectionError, OSError):
        await queue.put((loop.time(), b""))
    await sender


async def serve(listen_port, target_port, delay):
    async def handle(client_reader, client_writer):
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target_port)
        except OSError:
            client_writer.close()
            return
        await asyncio.gather(pump(client_reader, server_writer, delay),
                             pump(server_reader, client_writer, delay))
        for writer in (client_writer, server_writer):
            writer.close()

    server = await asyncio.start_server(handle, "127.0.0.1", listen_port)
    async with server:
        await server.serve_forever()


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    listen_port, target_port, delay_ms = (int(arg) for arg in sys.argv[1:])
    asyncio.run(serve(listen_port, target_port, delay_ms / 1000.0))


if __name__ == "__main__":
    main()
