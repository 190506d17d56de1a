"""Types lines into a real interactive bash through a pseudo-terminal, each followed by a Tab,
and prints each line as the completion left it, one per output line.

    type_in_bash.py COMPLETION_FILE BIN_DIRECTORY LINE...
"""
import os
import pty
import select
import sys
import time

completion, bin_directory, typed_lines = sys.argv[1], sys.argv[2], sys.argv[3:]
pid, terminal = pty.fork()
if pid == 0:
    os.environ.update({"PATH": bin_directory + ":" + os.environ["PATH"], "PS1": "$ ", "TERM": "dumb",
                       "INPUTRC": "/dev/null"})
    os.execv("/bin/bash", ["bash", "--norc", "--noprofile", "-i"])


def read_until(marker, seconds=20):
    data = b""
    deadline = time.time() + seconds
    while marker not in data and time.time() < deadline:
        if select.select([terminal], [], [], 0.1)[0]:
            try:
                data += os.read(terminal, 4096)
            except OSError:
                break
    return data


os.write(terminal, ("source '%s'; bind 'set bell-style none'; echo READY\n" % completion).encode())
read_until(b"READY\r\n$ ")
for typed in typed_lines:
    os.write(terminal, typed.encode() + b"\t")
    time.sleep(0.3)
    # The completed line goes back out between marks: to its start, "echo <<<", to its end, ">>>".
    os.write(terminal, b"\x01echo \"<<<\"\x05\">>>\"\n")
    text = read_until(b">>>\r\n").decode(errors="replace")
    start = text.rfind("<<<")
    print(text[start + 3:text.rfind(">>>")] if start >= 0 else "(no line)")
os.write(terminal, b"exit\n")
os.waitpid(pid, 0)
