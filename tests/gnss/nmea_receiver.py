#!/usr/bin/env python3
"""A receiver on a pseudo-terminal that speaks NMEA only at 38400 baud.

Usage: nmea_receiver.py LINK
Makes a pty, links its terminal side to LINK and keeps that side open so the
pty lives while test ports open and close it. Every 50 ms it reads the
terminal's line speed (termios): at 38400 baud it writes GGA and RMC
sentences, at any other speed bytes that never form a sentence, the way a
receiver looks at the wrong rate. Input waiting from another speed is
dropped when the speed changes. Stops on SIGTERM.
"""
import os
import signal
import sys
import termios
import time
import tty

link = sys.argv[1]
master, slave = os.openpty()
tty.setraw(slave)
attrs = termios.tcgetattr(slave)
attrs[4] = attrs[5] = termios.B1200
termios.tcsetattr(slave, termios.TCSANOW, attrs)
os.set_blocking(master, False)
try:
    os.unlink(link)
except FileNotFoundError:
    pass
os.symlink(os.ttyname(slave), link)
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))


def sentence(body):
    total = 0
    for c in body.encode():
        total ^= c
    return ("$%s*%02X\r\n" % (body, total)).encode()


speed = None
second = 0
try:
    while True:
        now = termios.tcgetattr(slave)[5]
        if now != speed:
            speed = now
            termios.tcflush(slave, termios.TCIFLUSH)
        if speed == termios.B38400:
            second = (second + 1) % 36000
            hh, mm, ss = 12, second // 60 % 60, second % 60
            t = "%02d%02d%02d" % (hh, mm, ss)
            data = sentence("GPGGA,%s,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,," % t)
            data += sentence("GPRMC,%s,A,4807.038,N,01131.000,E,022.4,084.4,010324,003.1,W" % t)
        else:
            data = bytes([0x80 | (i * 37 % 127) for i in range(64)])
        try:
            os.write(master, data)
        except BlockingIOError:
            pass
        try:
            while os.read(master, 4096):
                pass
        except (BlockingIOError, OSError):
            pass
        time.sleep(0.05)
finally:
    try:
        os.unlink(link)
    except OSError:
        pass
