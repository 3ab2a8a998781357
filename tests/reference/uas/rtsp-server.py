#!/usr/bin/python3
# An RTSP server on 127.0.0.1 for the video tests: gst-rtsp-server serving a
# moving test picture as motion JPEG at rtsp://127.0.0.1:PORT/live. Prints
# "ready PORT" once it listens; ends with its standard input.
import sys
import threading

import gi

gi.require_version('Gst', '1.0')
gi.require_version('GstRtspServer', '1.0')
from gi.repository import GLib, Gst, GstRtspServer  # noqa: E402

Gst.init(None)
port = sys.argv[1] if len(sys.argv) > 1 else '8554'
server = GstRtspServer.RTSPServer()
server.set_address('127.0.0.1')
server.set_service(port)
factory = GstRtspServer.RTSPMediaFactory()
factory.set_launch('( videotestsrc is-live=true pattern=ball ! video/x-raw,format=I420,width=320,height=180,framerate=15/1 '
                   '! jpegenc ! rtpjpegpay name=pay0 pt=26 )')
factory.set_shared(True)
server.get_mount_points().add_factory('/live', factory)
server.attach(None)
loop = GLib.MainLoop()
print('ready', port, flush=True)
threading.Thread(target=lambda: (sys.stdin.read(), loop.quit()), daemon=True).start()
loop.run()
