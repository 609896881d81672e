#!/usr/bin/env python3
"""What prove<> costs the compiler: CPU time and peak memory per statement size, g++ and clang.

Each measurement compiles one generated file (-std=c++20 -O2 -c, as a program using Kestrane is
built) under /usr/bin/time -v and reads the compiler's user + system time and its maximum resident
set size. The baseline files include the umbrella header and prove nothing, with and without
<kestrane/logic/prove.hpp>, so that its own cost shows; every other file proves one statement of a
family at a given size, and its figures are given both whole and less the baseline.

Not a test: run it by hand on a quiet machine, where the figures mean something.

  python3 bench/prove_compile_times.py --build build/default [--repetitions 3] \\
      [--compilers g++ clang++-14]

The build directory is only read for its generated header (kestrane/runtime_kind.hpp).
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

ATOMS = ["A", "B", "C", "D", "E", "F", "G", "H"]


def fn(a, b):
    return f"Fn<{a}, {b}>"


def pair(a, b):
    return f"Pair<{a}, {b}>"


def either(a, b):
    return f"Either<{a}, {b}>"


def connectives_of(statement):
    """How many connectives a statement spelled with Fn, Pair, Either and Not has."""
    return len(re.findall(r"\b(?:Fn|Pair|Either|Not)<", statement))


def nested(make, parts):
    """parts joined to the right: make(p0, make(p1, ...))."""
    result = parts[-1]
    for part in reversed(parts[:-1]):
        result = make(part, result)
    return result


def chain(k):
    """(A1 -> A2) & ... & (Ak-1 -> Ak) -> A1 -> Ak: k atoms, 2k - 1 connectives."""
    links = [fn(ATOMS[i], ATOMS[i + 1]) for i in range(k - 1)]
    return fn(nested(pair, links), fn(ATOMS[0], ATOMS[k - 1])), 2 * k - 1


def distribution(k):
    """A & (B1 | ... | Bk) -> (A & B1) | ... | (A & Bk): k + 1 atoms, 3k connectives."""
    bs = ATOMS[1 : k + 1]
    return fn(pair("A", nested(either, bs)), nested(either, [pair("A", b) for b in bs])), 3 * k


def contraposition(k):
    """(A1 -> A2) -> ... chains of contraposition: (A1 -> ... -> Ak) -> ~Ak -> ~A1 ... as a
    curried chain: (A1 -> A2) -> (A2 -> A3) -> ... -> ~Ak -> ~A1: k atoms, 3k - 1 connectives."""
    premises = [fn(ATOMS[i], ATOMS[i + 1]) for i in range(k - 1)]
    conclusion = fn(f"Not<{ATOMS[k - 1]}>", f"Not<{ATOMS[0]}>")
    return nested(fn, premises + [conclusion]), 2 * (k - 1) + 3


def peirce(k):
    """Peirce's law over k nested implications, refused: ((A1 -> ... -> Ak) -> A1) -> A1."""
    inner = nested(fn, ATOMS[:k])
    return fn(fn(inner, "A"), "A"), k + 1


def de_bruijn(k):
    """de Bruijn's formula over 2k + 1 atoms, a theorem with large cut-free proofs: every cyclic
    equivalence of neighbours gives all atoms, so all atoms hold (k = 1: about 30 connectives)."""
    atoms = ATOMS[: 2 * k + 1]
    everything = nested(pair, atoms)
    links = [fn(pair(fn(a, b), fn(b, a)), everything)
             for a, b in zip(atoms, atoms[1:] + atoms[:1])]
    statement = fn(nested(pair, links), everything)
    return statement, connectives_of(statement)


FAMILIES = {
    "chain": (chain, [2, 3, 4, 5, 6]),
    "distribution": (distribution, [1, 2, 3, 4]),
    "contraposition": (contraposition, [2, 3, 4, 5]),
    "peirce (refused)": (peirce, [2, 3, 4]),
    "de Bruijn": (de_bruijn, [1]),
}

PRELUDE = """#include <kestrane/PropositionalLogic.hpp>
using namespace PropositionalLogic;
struct A {}; struct B {}; struct C {}; struct D {}; struct E {}; struct F {}; struct G {};
struct H {};
"""


def measure(compiler, source, includes, repetitions):
    """(median CPU seconds, median peak KiB, compiled?) of compiling source."""
    times, memories, ok = [], [], True
    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, "statement.cpp")
        with open(path, "w") as out:
            out.write(source)
        for _ in range(repetitions):
            command = ["/usr/bin/time", "-v", compiler, "-std=c++20", "-O2", "-c", path,
                       "-o", os.path.join(scratch, "statement.o")]
            command += [f"-I{directory}" for directory in includes]
            run = subprocess.run(command, capture_output=True, text=True)
            ok = ok and run.returncode == 0
            user = float(re.search(r"User time \(seconds\): ([0-9.]+)", run.stderr).group(1))
            system = float(re.search(r"System time \(seconds\): ([0-9.]+)", run.stderr).group(1))
            peak = int(re.search(r"Maximum resident set size \(kbytes\): ([0-9]+)",
                                 run.stderr).group(1))
            times.append(user + system)
            memories.append(peak)
    return statistics.median(times), statistics.median(memories), ok


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "default"))
    parser.add_argument("--repetitions", type=int, default=3)
    parser.add_argument("--compilers", nargs="+", default=["g++", "clang++-14"])
    arguments = parser.parse_args()
    includes = [os.path.join(ROOT, "logic", "include"), os.path.join(arguments.build, "include")]

    without_prove = PRELUDE.replace(
        "#include <kestrane/PropositionalLogic.hpp>",
        "\n".join(f"#include <kestrane/{header}>" for header in [
            "config.hpp", "version.hpp", "logic/lazy.hpp", "logic/function.hpp",
            "logic/evidence.hpp", "logic/proposition.hpp", "logic/conjunction.hpp",
            "logic/disjunction.hpp", "logic/decidability.hpp", "logic/memory.hpp",
            "logic/show.hpp"]))

    print("| compiler | statement | connectives | atoms | CPU s | over baseline s | peak MiB |"
          " outcome |")
    print("|---|---|---|---|---|---|---|---|")
    for compiler in arguments.compilers:
        bare, bare_memory, _ = measure(compiler, without_prove, includes, arguments.repetitions)
        print(f"| {compiler} | umbrella header without prove.hpp | | | {bare:.2f} | | "
              f"{bare_memory / 1024:.0f} | |")
        baseline, baseline_memory, _ = measure(compiler, PRELUDE, includes, arguments.repetitions)
        print(f"| {compiler} | umbrella header | | | {baseline:.2f} | {baseline - bare:+.2f} | "
              f"{baseline_memory / 1024:.0f} | |")
        for family, (make, sizes) in FAMILIES.items():
            for size in sizes:
                statement, connectives = make(size)
                source = PRELUDE + f"{statement} proved() {{ return prove<{statement}>(); }}\n"
                seconds, memory, ok = measure(compiler, source, includes, arguments.repetitions)
                refused = "refused" in family
                outcome = ("refused" if refused else "proved") if ok != refused else "UNEXPECTED"
                atoms = len(set(re.findall(r"\b[A-H]\b", statement)))
                print(f"| {compiler} | {family} {size} | {connectives} | {atoms} | {seconds:.2f} | "
                      f"{seconds - baseline:+.2f} | {memory / 1024:.0f} | {outcome} |")
                sys.stdout.flush()


if __name__ == "__main__":
    main()
