#!/usr/bin/env bash
# Regenerates cmake/hot-text.ld, the list of code sections a self-test run
# executes, which the static link places together at the start of the text.
#
#   sudo scripts/hot-text.sh [BUILD_DIR]
#
# BUILD_DIR is a static build (default build/bench, `make bench` makes it).
# The script links the command once more with a link map, runs it under
# callgrind (valgrind) in a network namespace of its own with only loopback,
# 127.0.0.1 as the resolver and an empty PATH (so nothing leaves the machine
# and no tool runs), maps every executed instruction to the input section
# that holds it, and writes those sections as a linker script fragment.
# Needs root (unshare), valgrind and python3.
#
# Why: a static file's text is laid out archive by archive; start-up and the
# snapshots touch code in nearly every 64 KB of it, and each such window
# costs a page fault. Gathered, the executed code (about 600 KB natively, as
# the C library's and RE2's objects count whole) takes about a third of the
# windows: about 10 faults fewer per run and a quarter less resident memory
# (`make bench`: 96 -> 87 faults, 1.90 -> 1.42 MiB). Sections
# named in the list but missing from a build (another architecture, another
# library version) are simply not matched.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$repo/build/bench}" && pwd)"
out="$repo/cmake/hot-text.ld"

for tool in valgrind python3 unshare ninja; do
  command -v "$tool" >/dev/null || { echo "hot-text: $tool is missing" >&2; exit 1; }
done
if [ "$(id -u)" -ne 0 ]; then
  echo "hot-text: needs root (it makes a network namespace)" >&2
  exit 1
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/empty-path" "$work/home" "$work/data"

# The command's link line, with a map and without the current list (so the
# map shows where each section comes from in the plain archive order).
link="$(ninja -C "$build" -t commands cmd/metricstest/metricstest | tail -1)"
link="${link#: && }"
link="${link% && :}"
link="${link//-Wl,-T,$out/}"
link="${link/-o cmd\/metricstest\/metricstest/-o $work/metricstest -Wl,-Map=$work/metricstest.map}"
(cd "$build" && eval "$link")

# The resolver is 127.0.0.1, where nothing listens, as in `make bench`: the
# lookups send their queries and read the refusals, as on a device they send
# and read answers, instead of failing at connect.
printf 'nameserver 127.0.0.1\n' >"$work/resolv.conf"
timeout 120 unshare --net --mount --propagation private -- sh -c '
  ip link set lo up 2>/dev/null || true
  mount --bind "$1/resolv.conf" /etc/resolv.conf || exit 1
  exec env -i PATH="$1/empty-path" HOME="$1/home" LUMOR_DATA="$1/data" \
    "$2" --tool=callgrind --dump-instr=yes --callgrind-out-file="$1/run.cg" \
    "$1/metricstest"' sh "$work" "$(command -v valgrind)" >"$work/run.out" 2>"$work/run.err" || {
  echo "hot-text: the run under callgrind failed:" >&2
  tail -5 "$work/run.err" >&2
  exit 1
}

python3 - "$work/metricstest.map" "$work/run.cg" "$out" <<'PY'
import bisect, re, sys

map_path, cg_path, out_path = sys.argv[1:4]

# Executed instruction addresses: the first field of callgrind's cost lines
# (absolute, or relative to the previous line as +n / -n / *).
addrs = set()
cur = 0
for line in open(cg_path):
    if not line or not (line[0].isdigit() or line[0] in "+-*"):
        continue
    tok = line.split()[0]
    if tok[0] in "+-":
        n = tok[1:]
        d = int(n, 16) if n.startswith("0x") else int(n)
        cur = cur + d if tok[0] == "+" else cur - d
    elif tok != "*":
        cur = int(tok, 16) if tok.startswith("0x") else int(tok)
    addrs.add(cur)

# Input sections of the .text output section in the map: name, address,
# size and the object (archive(member) or object file) they come from.
sections = []
in_text = False
pending = None
for line in open(map_path):
    line = line.rstrip("\n")
    if line.startswith(".text "):
        in_text = True
        continue
    if in_text and line and not line.startswith(" "):
        break
    if not in_text:
        continue
    m = re.match(r"^ (\.\S+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$", line)
    if m:
        sections.append((int(m[2], 16), int(m[3], 16), m[1], m[4]))
        pending = None
        continue
    m = re.match(r"^ (\.\S+)\s*$", line)
    if m:
        pending = m[1]
        continue
    m = re.match(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$", line)
    if m and pending:
        sections.append((int(m[1], 16), int(m[2], 16), pending, m[3]))
        pending = None
sections.sort()
starts = [s[0] for s in sections]

patterns = []
seen = set()
hot_bytes = 0
for a in sorted(addrs):
    i = bisect.bisect_right(starts, a) - 1
    if i < 0:
        continue
    start, size, name, obj = sections[i]
    if not start <= a < start + size:
        continue
    m = re.match(r"(?:.*/)?([^/(]+\.a)\((.+)\)$", obj)
    pattern = "*%s:%s(%s)" % (m[1], m[2], name) if m else "*%s(%s)" % (obj.split("/")[-1], name)
    if pattern in seen:
        continue
    seen.add(pattern)
    hot_bytes += size
    patterns.append(pattern)

# Code a run executes natively that the callgrind run does not show:
# - the C library picks each string function's variant for the CPU at start
#   (sse2, avx2, evex, avx512 natively; neon on Arm), and valgrind's
#   simulated CPU is not the machine's: the common variants of a hot one are
#   listed;
# - the set-up of the kernel's vDSO at start (valgrind gives the program
#   none), whose symbol look-up uses the run-time linker's objects.
ISA = re.compile(r"-(sse2|ssse3|sse4|avx|evex|neon|vfp|armv)")
hot_stems = set()
for p in patterns:
    m = re.match(r"\*libc\.a:([a-z0-9_]+)-([^(]+)\(", p)
    if m and ISA.search("-" + m[2]):
        hot_stems.add(m[1])
VDSO_SETUP = {"dl-object.o", "dl-lookup.o", "dl-misc.o", "dl-setup_hash.o", "dl-minimal-malloc.o"}
# - the C library's multi-precision helpers, which reading and printing a
#   floating-point figure call or not depending on its digits: a run may
#   miss them that the next one needs.
MPN = {"add_n.o", "addmul_1.o", "cmp.o", "divmod_1.o", "divrem.o", "lshift.o",
       "mod_1.o", "mul.o", "mul_1.o", "mul_n.o", "rshift.o", "sub_n.o",
       "submul_1.o"}
for start, size, name, obj in sections:
    m = re.match(r"(?:.*/)?(libc\.a)\((.+)\)$", obj)
    if not m:
        continue
    member = m[2]
    stem = re.match(r"([a-z0-9_]+)-(.+)\.o$", member)
    # Not the variants for transactional memory and the odd older CPUs.
    wanted = member in VDSO_SETUP or member in MPN or (
        stem is not None and stem[1] in hot_stems and ISA.search("-" + stem[2])
        and not re.search(r"rtm|atom|ssse3|sse4|no-bsf", stem[2]))
    if not wanted:
        continue
    pattern = "*%s:%s(%s)" % (m[1], member, name)
    if pattern in seen:
        continue
    seen.add(pattern)
    hot_bytes += size
    patterns.append(pattern)

with open(out_path, "w") as f:
    f.write("/* Generated by scripts/hot-text.sh: the code sections a self-test run\n")
    f.write("   executes (%d sections, %d bytes natively), placed together ahead of\n" % (len(patterns), hot_bytes))
    f.write("   the rest of the text by the static link (cmd/metricstest). Sections\n")
    f.write("   a build does not have are not matched. */\n")
    f.write("SECTIONS\n{\n  .text.hot :\n  {\n")
    for p in patterns:
        f.write("    %s\n" % p)
    f.write("  }\n}\nINSERT BEFORE .text;\n")
print("hot-text: %d sections, %d bytes -> %s" % (len(patterns), hot_bytes, out_path))
PY
