"""Times one processing algorithm of the desktop GIS inside a started process.

Usage: python3 qgis_processing.py [--to OUTPUT] WORK INPUT [OVERLAY]

WORK is one of clip, buffer, dissolve, hull. Without --to, the layers are
read from their files and held in memory before the clock starts; the
clock covers processing.run alone, its output a temporary memory layer.
With --to, processing.run is given the file names as a user gives them:
the clock covers reading the inputs, the work and writing OUTPUT (a
GeoPackage), and the counts are read back from that file afterwards.
One line is printed: "seconds=<s> count=<features> area=<sum of planar
areas>".
"""

import os
import sys
import time

os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")

from qgis.core import QgsApplication, QgsFeatureRequest, QgsVectorLayer  # noqa: E402

QgsApplication.setPrefixPath("/usr", True)
app = QgsApplication([], False)
app.initQgis()
sys.path.append("/usr/share/qgis/python/plugins")
import processing  # noqa: E402
from processing.core.Processing import Processing  # noqa: E402

Processing.initialize()


def in_memory(path):
    layer = QgsVectorLayer(path, os.path.basename(path), "ogr")
    if not layer.isValid():
        sys.exit("cannot open " + path)
    return layer.materialize(QgsFeatureRequest())


def main():
    args = sys.argv[1:]
    output = None
    if args[0] == "--to":
        output = args[1]
        args = args[2:]
        if os.path.exists(output):
            os.remove(output)
    work, source = args[0], args[1]
    layer = source if output else in_memory(source)
    params = {"INPUT": layer, "OUTPUT": output or "TEMPORARY_OUTPUT"}
    if work == "clip":
        params["OVERLAY"] = args[2] if output else in_memory(args[2])
        algorithm = "native:clip"
    elif work == "buffer":
        params.update({"DISTANCE": 500, "SEGMENTS": 8, "END_CAP_STYLE": 0, "JOIN_STYLE": 0,
                       "MITER_LIMIT": 2, "DISSOLVE": False})
        algorithm = "native:buffer"
    elif work == "dissolve":
        params["FIELD"] = ["grp"]
        algorithm = "native:dissolve"
    elif work == "hull":
        algorithm = "native:convexhull"
    else:
        sys.exit("unknown work " + work)
    start = time.perf_counter()
    result = processing.run(algorithm, params)
    seconds = time.perf_counter() - start
    out = result["OUTPUT"]
    if output:
        out = QgsVectorLayer(output, "out", "ogr")
        if not out.isValid():
            sys.exit("cannot open " + output)
    count = 0
    area = 0.0
    for feature in out.getFeatures():
        geometry = feature.geometry()
        if geometry is None or geometry.isEmpty():
            continue
        count += 1
        area += geometry.area()
    print("seconds=%.6f count=%d area=%.12g" % (seconds, count, area))


main()
app.exitQgis()
