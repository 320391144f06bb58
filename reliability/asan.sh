#!/usr/bin/env bash
# The whole Python test suite against an AddressSanitizer + UndefinedBehaviorSanitizer build of
# the extension.
#
#   bash reliability/asan.sh [pytest arguments...]      (default: the whole of tests/)
#
# The sanitized extension lives in its own virtual environment (build/venv-asan) and its own
# CMake build directory (build/asan), so the everyday .venv and build/ are never touched; both are
# under build/, which git ignores. A second run rebuilds incrementally.
#
# Runtime settings, and why:
#  - LD_PRELOAD of GCC's libasan and libubsan: the interpreter itself is not instrumented, and the
#    AddressSanitizer runtime must be the first library loaded for its interceptors to work.
#  - PYTHONMALLOC=malloc: CPython's small-object allocator would otherwise hide every Python
#    object from AddressSanitizer (overflows inside an arena are invisible to it).
#  - detect_leaks=0: at exit CPython deliberately leaves interned strings, type objects and module
#    state allocated, and an uninstrumented interpreter gives LeakSanitizer no way to tell those
#    from ours, so every run would end in thousands of reports. Every other AddressSanitizer check
#    stays on (and a few off-by-default ones are switched on). Leaks of cell records are caught
#    by the suite itself, which counts live records before and after repetitions.
#  - UBSAN_OPTIONS=halt_on_error=1,print_stacktrace=1 and the build's
#    -fno-sanitize-recover=undefined: the first undefined behaviour ends the run with a stack.
#
#  - -g is added to the build so that reports name functions, files and lines.
#
# A sanitizer report ends the process it happens in. When that is the interpreter running
# pytest, the test is recorded as crashed and pytest starts again on the tests not yet run
# (reliability/tools/asan_resume.py), so one run lists every report of the suite. Reports of
# subprocesses that tests start are tied to their test too.
#
# Exits non-zero on any sanitizer report, crashed test or failed test.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VENV="$ROOT/build/venv-asan"
LOG="$ROOT/build/asan-pytest.log"
log() { printf '[asan] %s\n' "$*" >&2; }

# Tests that the sanitizers themselves break (not faults of tabrix), each with the reason; keep
# this list short and justified (see reliability/README.md).
DESELECT=(
  # Needs sum(range(1_000_000)) to finish within its 0.2 s switch interval: 18 ms normally,
  # 215 ms measured under ASan with PYTHONMALLOC=malloc, so the interpreter hands the lock over
  # by itself and the bystander counts.
  "tests/test_readable_sheet.py::test_searches_let_other_threads_run"
)
# Tests that measure the process's resident size: run in a second pass without the quarantine.
QUARANTINE_OFF=(tests/test_leaks.py)

missing=()
for p in g++ pkg-config libpcre2-dev zlib1g-dev libdeflate-dev libisal-dev libexpat1-dev; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
if ((${#missing[@]})); then
  log "installing Debian packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq && apt-get install -y -qq "${missing[@]}" >/dev/null
fi

python_ok() { "$1" -c 'import sys; sys.exit(0 if sys.version_info >= (3, 13) else 1)' 2>/dev/null; }
find_python() {
  local c
  for c in python3.14 python3.13 python3; do
    if command -v "$c" >/dev/null 2>&1 && python_ok "$(command -v "$c")"; then command -v "$c"; return 0; fi
  done
  for c in "${PYENV_ROOT:-$HOME/.pyenv}"/versions/3.1[3-9]*/bin/python3 /usr/bin/python3.1[3-9]; do
    if [ -x "$c" ] && python_ok "$c"; then echo "$c"; return 0; fi
  done
  return 1
}

start=$(date +%s)
mkdir -p "$ROOT/build"
if [ ! -x "$VENV/bin/python" ] || ! python_ok "$VENV/bin/python"; then
  PY="$(find_python)" || { log "no Python 3.13 or later found (scripts/run-tests installs one)"; exit 1; }
  log "creating $VENV with $PY"
  rm -rf "$VENV"
  "$PY" -m venv "$VENV"
fi
VPY="$VENV/bin/python"

# Build tools and the test extras, once per pyproject.toml.
deps_key="$(sha1sum "$ROOT/pyproject.toml" | cut -d' ' -f1)"
if [ "$(cat "$VENV/.deps" 2>/dev/null)" != "$deps_key" ]; then
  log "installing build tools and test extras"
  "$VPY" -m pip install -q --upgrade pip
  "$VPY" - "$ROOT/pyproject.toml" <<'PYEOF' | xargs -d '\n' "$VPY" -m pip install -q
import sys, tomllib
data = tomllib.load(open(sys.argv[1], "rb"))
reqs = list(data["build-system"]["requires"]) + ["cmake>=3.24", "ninja"]
reqs += data["project"].get("optional-dependencies", {}).get("test", [])
print("\n".join(reqs))
PYEOF
  echo "$deps_key" > "$VENV/.deps"
fi

log "building the sanitized extension (build/asan)"
# (The empty compiler launcher clears one that earlier versions of this script set.)
(cd "$ROOT" && "$VPY" -m pip install -q --no-build-isolation --no-deps --force-reinstall \
  -C cmake.define.TABRIX_SANITIZE=ON -C cmake.define.TABRIX_TESTING=ON -C build-dir=build/asan \
  -C cmake.define.CMAKE_CXX_COMPILER_LAUNCHER= \
  -C cmake.define.CMAKE_CXX_FLAGS=-g -C install.strip=false .) \
  2>&1 | { grep -v "^WARNING: Location 'file://" >&2 || true; }
# Prove the installed module really is the instrumented one.
SO="$("$VPY" -c 'import importlib.util as u; print(u.find_spec("_tabrix").origin)' 2>/dev/null || true)"
if [ -z "$SO" ]; then
  SO="$(ls "$VENV"/lib/python3*/site-packages/_tabrix*.so)"
fi
symbols="$(nm -D "$SO")"
if ! grep -q ' U __asan_' <<<"$symbols"; then
  log "$SO is not built with AddressSanitizer"; exit 1
fi
if ! grep -q ' U __ubsan_' <<<"$symbols"; then
  log "$SO is not built with UndefinedBehaviorSanitizer"; exit 1
fi
built=$(date +%s)
log "built in $((built - start)) s; running pytest"

export PYTHONMALLOC=malloc
export LD_PRELOAD="$(gcc -print-file-name=libasan.so):$(gcc -print-file-name=libubsan.so)"
# Reports go to files: a test that captures standard error would otherwise swallow them.
REPORTS="$ROOT/build/asan-reports"
STATE="$ROOT/build/asan-state"
rm -rf "$REPORTS" "$STATE"
mkdir -p "$REPORTS" "$STATE"
touch "$STATE/started" "$STATE/results"
export ASAN_OPTIONS="log_path=$REPORTS/asan,detect_leaks=0,halt_on_error=1,abort_on_error=0,exitcode=86,strict_string_checks=1,check_initialization_order=1,strict_init_order=1,detect_stack_use_after_return=1,print_summary=1"
export UBSAN_OPTIONS="log_path=$REPORTS/ubsan,halt_on_error=1,print_stacktrace=1,exitcode=87,print_summary=1"
# Hypothesis keeps its example database in the working tree; this run keeps its own.
export HYPOTHESIS_STORAGE_DIRECTORY="$ROOT/build/asan-hypothesis"
# The resume plugin (reliability/tools/asan_resume.py): a test whose sanitizer report ends the
# interpreter is recorded as crashed, and pytest is started again on the tests not yet run.
export PYTHONPATH="$ROOT/reliability/tools${PYTHONPATH:+:$PYTHONPATH}"
export ASAN_RESUME_STARTED="$STATE/started" ASAN_RESUME_RESULTS="$STATE/results"
export ASAN_RESUME_FAILURES="$STATE/failures" ASAN_RESUME_REPORTS="$REPORTS"

# Runs pytest until it finishes, resuming after each test that ended the interpreter.
crashes=0
runs=0
pytest_error=0
run_suite() {  # run_suite <extra ASAN_OPTIONS> <pytest arguments...>
  local extra="$1"; shift
  local status attempt
  for attempt in $(seq 1 30); do
    runs=$((runs + 1))
    set +e
    (cd "$ROOT" && ASAN_OPTIONS="$ASAN_OPTIONS${extra:+,$extra}" \
      "$VPY" -m pytest -p asan_resume -p no:cacheprovider -q -rN "$@") >>"$LOG" 2>&1
    status=$?
    set -e
    # 86/87: a sanitizer report ended the interpreter (the exit codes set below); 128 and up: a
    # signal did. Anything else is pytest's own verdict (0 passed, 1 failed, 5 nothing to run).
    if [ "$status" -ne 86 ] && [ "$status" -ne 87 ] && [ "$status" -lt 128 ]; then
      case "$status" in 0 | 1 | 5) ;; *) pytest_error=$status ;; esac
      return 0
    fi
    crashes=$((crashes + 1))
    echo "[asan] pytest ended with status $status during: $(tail -n 1 "$STATE/started"); resuming" >&2
  done
}

: > "$LOG"
deselect=()
for t in "${DESELECT[@]}"; do deselect+=(--deselect "$t"); done
if (($#)); then
  run_suite "" "${deselect[@]}" "$@"
else
  # The leak checks measure the resident size, which AddressSanitizer's quarantine of freed
  # memory (256 MiB by default) inflates by design; they run apart, with the quarantine off.
  # Every other check stays on for them, and the rest of the suite keeps the quarantine.
  quiet=() apart=()
  for t in "${QUARANTINE_OFF[@]}"; do
    [ -e "$ROOT/$t" ] && quiet+=(--deselect "$t") && apart+=("$t")
  done
  run_suite "" "${deselect[@]}" "${quiet[@]}" tests
  # They run twice in one process, the first time as an uncounted warm-up: the sanitizer's
  # allocator and shadow memory grow once on first use of each path (measured: about 1 MiB over
  # the first 3000 calls of a function, nothing after), which a check of the first case would
  # otherwise report as a leak.
  if ((${#apart[@]})); then
    ASAN_RESUME_WARMUP=1 run_suite "quarantine_size_mb=0,thread_local_quarantine_size_kb=0" \
      --keep-duplicates "${deselect[@]}" "${apart[@]}" "${apart[@]}"
  fi
fi
end=$(date +%s)

# Crashed tests: started, never finished.
mapfile -t started_tests < "$STATE/started"
declare -A finished=()
while IFS=$'\t' read -r outcome id; do finished["$id"]="$outcome"; done < <(cat "$STATE/results" 2>/dev/null)
crashed=()
for i in "${!started_tests[@]}"; do
  id="${started_tests[$i]}"
  [ -n "${finished[$id]+x}" ] || crashed+=("$((i + 1))	$id")
done
count() { grep -c "^$1	" "$STATE/results" 2>/dev/null || true; }
echo "== tests: $(count passed) passed, $(count failed) failed, $(count error) errors, $(count skipped) skipped, ${#crashed[@]} ended the interpreter"
for c in "${crashed[@]}"; do echo "CRASHED ${c#*	}"; done
grep -P '^failed\t|^error\t' "$STATE/results" | sed 's/^[a-z]*\t/FAILED /' || true

# Every report file, with the test it belongs to.
reports=0
for f in "$REPORTS"/*; do
  [ -e "$f" ] || continue
  n=$(grep -cE '^SUMMARY: (AddressSanitizer|UndefinedBehaviorSanitizer)' "$f" || true)
  [ "$n" -gt 0 ] || continue
  reports=$((reports + n))
  base="$(basename "$f")"
  if [[ "$base" =~ ^test-([0-9]+)- ]]; then
    owner="subprocess of ${started_tests[$((BASH_REMATCH[1] - 1))]}"
  else
    owner="pytest process (a crash above)"
  fi
  echo "--- $base: $owner"
  grep -m1 -E 'ERROR: AddressSanitizer|runtime error' "$f" || true
  grep -m1 -E '^SUMMARY' "$f"
done
echo "asan+ubsan: $reports sanitizer reports, ${#crashed[@]} crashed tests, build $((built - start)) s, tests $((end - built)) s, $runs pytest runs"
echo "(full reports: build/asan-reports/; failures: build/asan-state/failures; pytest output: build/asan-pytest.log)"
if [ "$pytest_error" -ne 0 ]; then echo "pytest itself failed with status $pytest_error"; fi
if [ "$pytest_error" -ne 0 ] || [ "$reports" -ne 0 ] || ((${#crashed[@]})) || [ "$(count failed)" != 0 ] || [ "$(count error)" != 0 ]; then
  exit 1
fi
