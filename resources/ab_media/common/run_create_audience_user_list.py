"""Runs the user list creation it mounts: copies every entry of /input to /output.
When the creation it mounts wrote a timer report (a room in debug mode), the
copy reports its own time in /output/timer_report.csv."""
import os
import shutil
import time

started = time.monotonic()
timed = False
for entry in os.listdir("/input"):
    source = os.path.join("/input", entry)
    target = os.path.join("/output", entry)
    if os.path.isdir(source):
        timed = timed or os.path.isfile(os.path.join(source, "timer_report.csv"))
        shutil.copytree(source, target, dirs_exist_ok=True)
    else:
        shutil.copy2(source, target)
if timed:
    with open("/output/timer_report.csv", "w", encoding="utf-8") as report:
        report.write(f"step,seconds\ncopy,{time.monotonic() - started:.3f}\n")
