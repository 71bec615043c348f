#!/usr/bin/env python3
"""Serves the built page on 127.0.0.1, as any static host would, without
logging requests.

    scripts/serve.py FOLDER PORT"""

import errno
import functools
import http.server
import sys


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {
        **http.server.SimpleHTTPRequestHandler.extensions_map,
        ".wasm": "application/wasm",
        ".webmanifest": "application/manifest+json",
    }

    def log_message(self, format, *args):
        pass


class QuietServer(http.server.ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        # A browser drops downloads it no longer needs; that is no fault.
        if isinstance(sys.exc_info()[1], ConnectionError):
            return
        super().handle_error(request, client_address)


def main():
    folder, port = sys.argv[1], int(sys.argv[2])
    handler = functools.partial(QuietHandler, directory=folder)
    try:
        server = QuietServer(("127.0.0.1", port), handler)
    except OSError as error:
        if error.errno == errno.EADDRINUSE:
            print(f"serve: port {port} is taken; choose another with PORT=, "
                  f"as in: make serve PORT={port + 1}", file=sys.stderr)
        else:
            print(f"serve: cannot listen on 127.0.0.1:{port}: {error.strerror}", file=sys.stderr)
        return 1
    print(f"Serving {folder}/ at http://127.0.0.1:{port}/ (Ctrl-C stops it)", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
