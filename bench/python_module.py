#!/usr/bin/python3
"""The Python module against the programs, on the medium scan (2048-pixel
rows, 1500 shots): reconstruct per slice beside recon_bench (the C++ loop
of whole slices) and sinorecon on the same sinogram files, two Python threads against one, scan.sinograms beside
sinobatch --format hdf5 for the same layers, and how long Ctrl-C takes to
stop a call. Prints Markdown.

    PYTHONPATH=BUILD/python bench/python_module.py BIN_DIR SCAN_DIR LAYERS RUNS
"""
import os
import statistics
import subprocess
import sys
import threading
import time
import _thread

import numpy as np
import sinotools as st

BIN, SCAN, LAYERS, RUNS = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
CENTRE = 1027.0
JOBS = os.cpu_count()


def wall(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def median_of(call, runs=RUNS):
    return statistics.median(wall(call) for _ in range(runs))


def recon_bench(workers, slice_jobs):
    files = [f"s{l:04d}.sin" for l in range(LAYERS)]
    line = subprocess.run([os.path.join(BIN, "recon_bench"), "fast", "2048", str(CENTRE), str(workers),
                           str(slice_jobs), "-"] + files, cwd=SCAN, capture_output=True, text=True,
                          check=True).stdout
    return float(dict(kv.split("=") for kv in line.split())["wall_s"])


def sinorecon_files():
    """sinorecon on the sinogram files, its slices into a scratch directory."""
    files = [f"s{l:04d}.sin" for l in range(LAYERS)]
    out = os.path.join(SCAN, "bench-python-rec")
    os.makedirs(out, exist_ok=True)
    return wall(lambda: subprocess.run([os.path.join(BIN, "sinorecon"), "--quiet", "--centre", str(CENTRE),
                                        "--output-dir", out] + files, cwd=SCAN, check=True))


def main():
    stack = np.stack([st.read_sinogram(os.path.join(SCAN, f"s{l:04d}.sin")) for l in range(LAYERS)])
    print(f"{JOBS} cores; {LAYERS} layers of 1500 x 2048, slices 2048 x 2048, method fast; "
          f"medians of {RUNS} runs.\n")
    print("| what | wall s | per slice s |\n|---|---:|---:|")
    # Interleaved rounds, and each ratio the median of the rounds' ratios:
    # the machine's speed may drift between rounds, less within one.
    rounds = []
    for _ in range(RUNS):
        rounds.append({"whole": recon_bench(JOBS, 1), "inside": recon_bench(1, JOBS),
                       "program": sinorecon_files(),
                       "py": wall(lambda: st.reconstruct(stack, CENTRE))})
    med = {k: statistics.median(r[k] for r in rounds) for k in rounds[0]}
    for name, key in ((f"recon_bench, {JOBS} workers of whole slices", "whole"),
                      (f"recon_bench, 1 worker, {JOBS} threads a slice", "inside"),
                      ("sinorecon s0000.sin ... (reading the files, writing rec/)", "program"),
                      (f"st.reconstruct(stack, jobs={JOBS})", "py")):
        print(f"| {name} | {med[key]:.2f} | {med[key] / LAYERS:.3f} |")
    def ratio(key):
        return 100 * (statistics.median(r["py"] / r[key] for r in rounds) - 1)
    print(f"\nst.reconstruct against the C++ loop of whole slices: {ratio('whole'):+.1f} %; "
          f"against sinorecon on the same files: {ratio('program'):+.1f} % (medians of the rounds' "
          f"ratios)\n")

    one = stack[:4]
    alone = median_of(lambda: st.reconstruct(one, CENTRE, jobs=1))

    def two_threads():
        threads = [threading.Thread(target=st.reconstruct, args=(one, CENTRE), kwargs={"jobs": 1})
                   for _ in range(2)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    cpu = time.process_time()
    together = median_of(two_threads)
    cpu = (time.process_time() - cpu) / RUNS
    # Holding the GIL would keep the process at one core: processor time at
    # most the wall time. Above it, both threads ran at once.
    print(f"Two threads, each st.reconstruct of 4 slices with jobs=1: {together:.2f} s against "
          f"{alone:.2f} s for one call alone: ratio {together / alone:.2f}; processor time "
          f"{cpu:.2f} s per run of the two, {cpu / together:.2f} x the wall time\n")

    scan = st.Scan(SCAN)
    layers = range(LAYERS)
    ours = median_of(lambda: scan.sinograms(layers))
    batch = statistics.median(
        wall(lambda: subprocess.run([os.path.join(BIN, "sinobatch"), "--quiet", "--format", "hdf5",
                                     "--layers", f"0:{LAYERS - 1}", "--output", "bench-python.h5"],
                                    cwd=SCAN, check=True))
        for _ in range(RUNS))
    print(f"scan.sinograms({LAYERS} layers, float32): {ours:.2f} s; sinobatch --format hdf5, the same "
          f"layers: {batch:.2f} s ({100 * (ours / batch - 1):+.1f} %)\n")

    def stopped_after(call, delay=0.5):
        timer = threading.Timer(delay, _thread.interrupt_main)
        start = time.perf_counter()
        timer.start()
        try:
            call()
        except KeyboardInterrupt:
            return time.perf_counter() - start - delay
        finally:
            timer.join()
        return float("nan")
    print(f"Ctrl-C: st.reconstruct of {LAYERS} slices stopped "
          f"{stopped_after(lambda: st.reconstruct(stack, CENTRE)):.2f} s after the interrupt "
          f"(the slices being made are abandoned); one 2048 x 2048 slice by the direct method "
          f"(about 2 s) {stopped_after(lambda: st.reconstruct(stack[0], CENTRE, method='direct')):.2f} s "
          f"after it; scan.sinograms of {LAYERS} layers "
          f"{stopped_after(lambda: scan.sinograms(layers, jobs=1), 0.2):.2f} s after it")


main()
