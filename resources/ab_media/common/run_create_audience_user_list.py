"""Runs the user list creation it mounts: copies every entry of /input to /output."""
import os
import shutil

for entry in os.listdir("/input"):
    source = os.path.join("/input", entry)
    target = os.path.join("/output", entry)
    if os.path.isdir(source):
        shutil.copytree(source, target, dirs_exist_ok=True)
    else:
        shutil.copy2(source, target)
