#!/usr/bin/env python3
# A TCP proxy on loopback that holds what a client sends for DELAY_MS before
# passing it on, so each round trip to the server behind it takes that much
# longer, as a distant server's would; it counts the HTTP requests and the
# bytes that pass back. Prints its port on its first line; on SIGUSR1 writes
# "REQUESTS BYTES" to STATS.
#   delay_proxy.py UPSTREAM_PORT DELAY_MS STATS
import asyncio, re, signal, sys

upstream, delay, stats = int(sys.argv[1]), int(sys.argv[2]) / 1000.0, sys.argv[3]
counts = {"requests": 0, "bytes": 0}
request_line = re.compile(rb"(GET|HEAD|PUT|POST|DELETE) [^ ]+ HTTP/1\.[01]\r\n")


async def pump(reader, writer, delayed):
    loop = asyncio.get_running_loop()
    pending = asyncio.Queue()

    async def send():
        while True:
            due, data = await pending.get()
            if data is None:
                break
            wait = due - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            writer.write(data)
            await writer.drain()
        writer.close()

    sender = asyncio.create_task(send())
    try:
        while data := await reader.read(65536):
            if delayed:
                counts["requests"] += len(request_line.findall(data))
            else:
                counts["bytes"] += len(data)
            pending.put_nowait((loop.time() + (delay if delayed else 0), data))
    except ConnectionError:
        pass
    pending.put_nowait((0, None))
    try:
        await sender
    except ConnectionError:
        pass


async def serve(client_reader, client_writer):
    try:
        server_reader, server_writer = await asyncio.open_connection("127.0.0.1", upstream)
    except OSError:
        client_writer.close()
        return
    await asyncio.gather(pump(client_reader, server_writer, True), pump(server_reader, client_writer, False))


def write_stats():
    with open(stats, "w") as f:
        f.write(f"{counts['requests']} {counts['bytes']}\n")


async def main():
    server = await asyncio.start_server(serve, "127.0.0.1", 0, backlog=1024)
    asyncio.get_running_loop().add_signal_handler(signal.SIGUSR1, write_stats)
    print(server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


asyncio.run(main())
