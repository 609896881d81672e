#!/usr/bin/env python3
"""Turns a kestrane-bench JSON result into the figures of the README.

Reads the output of `kestrane-bench --benchmark_out=FILE --benchmark_out_format=json`, writes the
tables to doc/benchmarks.md (and prints them) and draws doc/benchmarks.svg, kestrane against the
standard library's lazy cells. Python's standard library only.

Each figure is the median over repetitions where the run has them (--benchmark_repetitions=N),
else the single run's value. Times are per item: the benchmark's time per iteration divided by its
`batch` counter. Single-threaded benchmarks are timed in CPU time, which other processes on the
machine disturb least; ContendedForce, whose work spans two threads, in wall-clock time.
"""

import argparse
import json
import math
import pathlib
import statistics
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent

IMPLEMENTATIONS = {
    "DeferredApplication": ["kestrane", "call_once", "shared_future", "eager"],
    "ForceEvaluated": ["kestrane", "call_once", "shared_future", "raw"],
    "ContendedForce": ["kestrane", "call_once"],
}
THEOREMS = ["example1", "example2", "exercise5", "exercise1", "exercise6", "exercise4",
            "exercise3", "exercise7", "exercise11"]
DEPTHS = [1_000, 100_000, 10_000_000]
WALL_CLOCK_FAMILIES = {"ContendedForce"}

# (description, numerator, denominator or None for an absolute figure, limit)
TARGETS = [
    ("DeferredApplication: kestrane / call_once", ("DeferredApplication/kestrane", "time"),
     ("DeferredApplication/call_once", "time"), 0.25),
    ("DeferredApplication: kestrane / eager", ("DeferredApplication/kestrane", "time"),
     ("DeferredApplication/eager", "time"), 2.5),
    ("bytes_per_cell, kestrane", ("DeferredApplication/kestrane", "bytes_per_cell"), None, 48),
    ("ForceEvaluated: kestrane / raw", ("ForceEvaluated/kestrane", "time"),
     ("ForceEvaluated/raw", "time"), 1.25),
    ("ContendedForce: kestrane / call_once", ("ContendedForce/kestrane", "time"),
     ("ContendedForce/call_once", "time"), 0.35),
    ("Theorem/exercise5 / DeferredApplication/kestrane", ("Theorem/exercise5", "time"),
     ("DeferredApplication/kestrane", "time"), 1.5),
]

TIME_UNITS_IN_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def per_item_ns(entry):
    family = entry["run_name"].split("/")[0]
    clock = "real_time" if family in WALL_CLOCK_FAMILIES else "cpu_time"
    return entry[clock] * TIME_UNITS_IN_NS[entry["time_unit"]] / entry.get("batch", 1.0)


def collect(document):
    """Maps each benchmark's name to its figures: time (ns per item) and its counters."""
    runs = {}
    medians = {}
    for entry in document["benchmarks"]:
        name = entry["run_name"]
        if entry.get("error_occurred"):
            raise SystemExit(f"{name} failed: {entry.get('error_message')}")
        aggregate = entry.get("run_type") == "aggregate"
        if aggregate and entry.get("aggregate_name") != "median":
            continue
        figures = {key: value for key, value in entry.items() if isinstance(value, (int, float))}
        figures["time"] = per_item_ns(entry)
        if aggregate:
            medians[name] = figures
        else:
            runs.setdefault(name, []).append(figures)
    results = {}
    for name, repetitions in runs.items():
        if name in medians:
            results[name] = medians[name]
        else:
            keys = set.intersection(*(set(r) for r in repetitions))
            results[name] = {k: statistics.median(r[k] for r in repetitions) for k in keys}
        results[name]["repetitions"] = len(repetitions)
    return results


def number(value, digits=3):
    if value is None or (isinstance(value, float) and math.isnan(value)):
        return "n/a"
    if value == 0:
        return "0"
    magnitude = math.floor(math.log10(abs(value)))
    decimals = max(0, digits - 1 - magnitude)
    return f"{value:,.{decimals}f}"


def figure(results, reference):
    name, key = reference
    return results.get(name, {}).get(key)


def tables(results, context):
    lines = []
    repetitions = sorted({r["repetitions"] for r in results.values()})
    lines.append(
        f"Medians of {'/'.join(map(str, repetitions))} repetitions; "
        f"{context.get('num_cpus', '?')} CPUs at {context.get('mhz_per_cpu', '?')} MHz; "
        f"{context.get('date', '')}. Times in ns per item (CPU time; ContendedForce: wall "
        f"clock); lower is better.")
    lines.append("")
    lines.append("| Benchmark | kestrane | " + " | ".join(
        ["call_once", "shared_future", "eager / raw"]) + " |")
    lines.append("|---|---:|---:|---:|---:|")
    for family, implementations in IMPLEMENTATIONS.items():
        row = [family]
        for column in ["kestrane", "call_once", "shared_future", "floor"]:
            if column == "floor":
                candidates = [i for i in implementations if i in ("eager", "raw")]
                column = candidates[0] if candidates else None
            value = figure(results, (f"{family}/{column}", "time")) if column else None
            row.append(number(value) if value is not None else "")
        lines.append("| " + " | ".join(row) + " |")
    lines.append("")
    lines.append("| Heap per live deferred cell (bytes, allocator overhead included) | kestrane "
                 "| call_once | shared_future | eager |")
    lines.append("|---|---:|---:|---:|---:|")
    lines.append("| DeferredApplication | " + " | ".join(
        number(figure(results, (f"DeferredApplication/{i}", "bytes_per_cell")), 2)
        for i in IMPLEMENTATIONS["DeferredApplication"]) + " |")
    lines.append("")
    lines.append("| Theorem (one call, then derive) | ns |")
    lines.append("|---|---:|")
    for theorem in THEOREMS:
        lines.append(f"| {theorem} | {number(figure(results, (f'Theorem/{theorem}', 'time')))} |")
    lines.append("")
    lines.append("| Chain depth | force, ns per level | release, ns per level "
                 "| heap bytes per level | peak resident MiB, force | peak resident MiB, release |")
    lines.append("|---:|---:|---:|---:|---:|---:|")
    for depth in DEPTHS:
        force = results.get(f"DeepChainForce/{depth}", {})
        release = results.get(f"DeepChainRelease/{depth}", {})
        mib = 1024.0 * 1024.0
        lines.append("| " + " | ".join([
            f"{depth:,}",
            number(force.get("ns_per_level")),
            number(release.get("ns_per_level")),
            number(force.get("heap_bytes_per_level"), 2),
            number(force["peak_bytes"] / mib) if "peak_bytes" in force else "n/a",
            number(release["peak_bytes"] / mib) if "peak_bytes" in release else "n/a",
        ]) + " |")
    lines.append("")
    lines.append("| Target | Measured | Limit | Holds |")
    lines.append("|---|---:|---:|:---:|")
    for description, numerator, denominator, limit in TARGETS:
        top = figure(results, numerator)
        bottom = figure(results, denominator) if denominator else 1.0
        if top is None or not bottom:
            lines.append(f"| {description} | n/a | {number(limit)} | n/a |")
            continue
        measured = top / bottom
        holds = "yes" if measured <= limit else "no"
        lines.append(f"| {description} | {number(measured)} | {number(limit)} | {holds} |")
    return "\n".join(lines) + "\n"


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def chart(results):
    """A horizontal bar chart per family, on a logarithmic axis of ns per item."""
    rows = []
    for family, implementations in IMPLEMENTATIONS.items():
        bars = [(i, figure(results, (f"{family}/{i}", "time"))) for i in implementations]
        rows.append((family, [(i, v) for i, v in bars if v]))
    values = [v for _, bars in rows for _, v in bars]
    if not values:
        raise SystemExit("no results to draw")
    low = 10 ** math.floor(math.log10(min(values)))
    high = 10 ** math.ceil(math.log10(max(values)))

    width, label_width, right_margin = 760, 170, 70
    bar_height, bar_gap, group_gap, top = 18, 6, 30, 76
    plot_width = width - label_width - right_margin
    height = top + sum(len(b) * (bar_height + bar_gap) + group_gap for _, b in rows) + 30

    def x_of(value):
        return label_width + plot_width * (math.log10(value) - math.log10(low)) / (
            math.log10(high) - math.log10(low))

    colours = {"kestrane": "#2b6cb0", "eager": "#718096", "raw": "#718096"}
    out = [
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
        f'viewBox="0 0 {width} {height}" font-family="sans-serif" font-size="12">',
        f'<rect width="{width}" height="{height}" fill="#ffffff"/>',
        f'<text x="{width / 2}" y="22" text-anchor="middle" font-size="15" font-weight="bold">'
        'kestrane against the standard library\'s lazy cells</text>',
        f'<text x="{width / 2}" y="40" text-anchor="middle" fill="#4a5568">'
        'ns per item, median, logarithmic scale; shorter is better</text>',
        f'<text x="{width / 2}" y="56" text-anchor="middle" fill="#4a5568">'
        'blue: kestrane; orange: the standard library; grey: the floor, with no laziness</text>',
    ]
    decade = low
    while decade <= high * 1.0001:
        x = x_of(decade)
        out.append(f'<line x1="{x:.1f}" y1="{top - 6}" x2="{x:.1f}" y2="{height - 24}" '
                   'stroke="#e2e8f0"/>')
        out.append(f'<text x="{x:.1f}" y="{height - 10}" text-anchor="middle" fill="#4a5568">'
                   f'{decade:,g}</text>')
        decade *= 10
    y = top
    for family, bars in rows:
        out.append(f'<text x="8" y="{y + 4}" font-weight="bold">{escape(family)}</text>')
        y += 10
        for implementation, value in bars:
            x = x_of(value)
            colour = colours.get(implementation, "#dd6b20")
            out.append(f'<text x="{label_width - 8}" y="{y + bar_height - 5}" text-anchor="end">'
                       f'{escape(implementation)}</text>')
            out.append(f'<rect x="{label_width}" y="{y}" width="{max(x - label_width, 1):.1f}" '
                       f'height="{bar_height}" fill="{colour}"/>')
            out.append(f'<text x="{x + 4:.1f}" y="{y + bar_height - 5}">{number(value)}</text>')
            y += bar_height + bar_gap
        y += group_gap - 10
    out.append("</svg>")
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("results", type=pathlib.Path, help="kestrane-bench JSON output")
    parser.add_argument("--markdown", type=pathlib.Path, default=ROOT / "doc" / "benchmarks.md")
    parser.add_argument("--svg", type=pathlib.Path, default=ROOT / "doc" / "benchmarks.svg")
    arguments = parser.parse_args()

    document = json.loads(arguments.results.read_text())
    results = collect(document)
    text = tables(results, document.get("context", {}))
    arguments.markdown.parent.mkdir(parents=True, exist_ok=True)
    arguments.markdown.write_text(
        "<!-- Generated by bench/report.py from a kestrane-bench run; do not edit. -->\n\n" + text)
    arguments.svg.parent.mkdir(parents=True, exist_ok=True)
    arguments.svg.write_text(chart(results))
    sys.stdout.write(text)


if __name__ == "__main__":
    main()
