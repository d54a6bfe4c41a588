#!/usr/bin/env python3
"""One datagram through a SOCKS5 listener's UDP relay (UDP ASSOCIATE) to an echo server of its
own on loopback, and the answer on stdout: "echo:" and what was sent. Exit status 1 when no answer
comes within 10 s.

    tests/windows/socks_udp.py SOCKS_PORT
"""
import socket
import struct
import sys
import threading

PAYLOAD = b"datagram through the core"


def main():
    echo = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    echo.bind(("127.0.0.1", 0))

    def serve():
        while True:
            data, sender = echo.recvfrom(2048)
            echo.sendto(b"echo:" + data, sender)

    threading.Thread(target=serve, daemon=True).start()
    control = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=10)
    control.sendall(b"\x05\x01\x00")
    if control.recv(2) != b"\x05\x00":
        sys.exit("the SOCKS listener wants authentication")
    control.sendall(b"\x05\x03\x00\x01" + socket.inet_aton("0.0.0.0") + struct.pack(">H", 0))
    reply = control.recv(10)
    if len(reply) < 10 or reply[1] != 0:
        sys.exit(f"UDP ASSOCIATE refused: {reply!r}")
    relay = (socket.inet_ntoa(reply[4:8]), struct.unpack(">H", reply[8:10])[0])
    datagram = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    datagram.settimeout(10)
    header = b"\x00\x00\x00\x01" + socket.inet_aton("127.0.0.1") + struct.pack(">H", echo.getsockname()[1])
    datagram.sendto(header + PAYLOAD, relay)
    try:
        answer, _ = datagram.recvfrom(2048)
    except socket.timeout:
        sys.exit("no datagram came back")
    sys.stdout.write(answer[len(header):].decode())


if __name__ == "__main__":
    main()
