"""What the tests' Python servers share: they listen on 127.0.0.1 at a port
the system chooses, say "READY <port>", and end when the test ends."""
import asyncio
import sys


def serve(listen):
    """Runs the server that the coroutine function `listen` starts."""

    async def run():
        server = await listen()
        print("READY %d" % server.sockets[0].getsockname()[1], flush=True)
        # The test holds the other end of standard input: when it ends, however
        # it ends, so does the server.
        gone = asyncio.Event()
        asyncio.get_running_loop().add_reader(sys.stdin.fileno(), gone.set)
        await gone.wait()

    asyncio.run(run())
