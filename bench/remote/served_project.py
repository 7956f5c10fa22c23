"""The remote-control server of an empty project, for the drivers in this folder."""

import os
import re
import subprocess
import tempfile


def start_server(tool):
    """Starts `tool http-serve` on an empty project at a free port; returns
    (the server process, its port). The caller reads or drains its stdout."""
    folder = tempfile.mkdtemp()
    project = os.path.join(folder, "p.vlq")
    with open(project, "w") as f:
        f.write("{}")
    server = subprocess.Popen([tool, "http-serve", project, "--port", "0"], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True)
    port = int(re.search(r":(\d+)\"", server.stdout.readline()).group(1))
    return server, port
