"""What every part of the wake-word training shares: the thread budget, set before numpy and torch
load, and the log."""
import os
import time

# At most five threads for numpy's BLAS, torch and the speech workers by default: the machine is shared.
THREADS = int(os.environ.get("WAKE_THREADS", "5"))
os.environ.setdefault("OPENBLAS_NUM_THREADS", str(THREADS))
os.environ.setdefault("OMP_NUM_THREADS", str(THREADS))


def log(*a):
    print(time.strftime("%H:%M:%S"), *a, flush=True)
