"""The client's progress line on standard error, as ipdecode draws its own:
captures and frames done, the rate, the time left and the failures; on a
terminal redrawn in place a few times a second, cut to its width, and
cleared at the end; elsewhere (--progress into a file) a line every few
seconds."""

import os
import sys
import time

from .task_plan import seconds_left

REDRAW_SECONDS = 0.25
LOG_SECONDS = 5.0


def line(captures_done, captures, frames, elapsed, done_bytes, total_bytes, failed):
    rate = frames / elapsed if elapsed > 0 else 0
    text = f"{captures_done}/{captures} captures, {frames} frames, {rate:.0f} frames/s"
    left = seconds_left(done_bytes, total_bytes, elapsed)
    if left is not None and captures_done < captures:
        text += f", about {left} s left"
    if failed:
        text += f", {failed} failed"
    return text


class Progress:
    def __init__(self, enabled, captures, total_bytes, stream=sys.stderr):
        self._stream = stream
        self._terminal = stream.isatty()
        self._enabled = enabled
        self._captures = captures
        self._total_bytes = total_bytes
        self._started = time.monotonic()
        self._drawn = None
        self._shown = False

    def update(self, captures_done, frames, done_bytes, failed, force=False):
        if not self._enabled:
            return
        now = time.monotonic()
        interval = REDRAW_SECONDS if self._terminal else LOG_SECONDS
        if not force and self._drawn is not None and now - self._drawn < interval:
            return
        self._drawn = now
        text = line(captures_done, self._captures, frames, now - self._started, done_bytes, self._total_bytes,
                    failed)
        if self._terminal:
            try:
                columns = os.get_terminal_size(self._stream.fileno()).columns
            except OSError:
                columns = 0
            if columns > 1:
                text = text[:columns - 1]
            self._stream.write(f"\r{text}\033[K")
            self._shown = True
        else:
            self._stream.write(text + "\n")
        self._stream.flush()

    def clear(self):
        """Before any other message, and at the end."""
        if self._shown:
            self._stream.write("\r\033[K")
            self._stream.flush()
            self._shown = False


def wanted(asked):
    """--progress, or a terminal on standard error."""
    return asked or os.isatty(sys.stderr.fileno())
