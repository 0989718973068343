#!/usr/bin/env bash
# Drill with the real `qbox card` commands: a card whose block 0 a torn move left without one of
# its files, after which the recorder (which leaves the copies of the index as they were) recorded
# a file. The mount that follows must list the dropped file again rather than free it, and a
# kill -9 at any moment of that mount's write-back must leave a card that the next mount finishes.
#
#   tests/cardfs/relist_kill_drill.sh BUILD_DIR SLOWCARD_SO [RUNS]
#
# SLOWCARD_SO: an LD_PRELOAD library that slows every read and write of the image named by
# SLOW_PATH by SLOW_US microseconds, so that the kill falls between the block writes.
set -euo pipefail
build=$(cd "$1" && pwd)
slow=$(realpath "$2")
runs=${3:-60}
qbox="$build/qbox"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

raw_page=528                            # 0x76: 512 data + 16 spare bytes
raw_block=$((32 * raw_page))
block_offset() { echo $((512 + $1 * raw_block)); }
copy_block() {  # copy_block FROM TO BLOCK [FIRST_PAGE PAGES]: splice raw bytes between images
    local first=${4:-0} pages=${5:-32}
    dd if="$1" of="$2" bs=1 skip=$(($(block_offset "$3") + first * raw_page)) \
        seek=$(($(block_offset "$3") + first * raw_page)) count=$((pages * raw_page)) conv=notrunc status=none
}

head -c 40000 /dev/urandom > A1.DAT
head -c 700 /dev/urandom > A2.DAT
head -c 20000 /dev/urandom > B1.DAT
head -c 30000 /dev/urandom > REC.DAT
"$qbox" card create base.img --device 0x76 --formatted >/dev/null
"$qbox" card put base.img A A1.DAT A2.DAT >/dev/null
"$qbox" card put base.img B B1.DAT >/dev/null
cp base.img before.img                       # the copies of the index as the recorder leaves them
"$qbox" card put base.img C REC.DAT >/dev/null  # the recorder's recording (copies restored below)
cp base.img recorded.img
"$qbox" card mv base.img A 1 D >/dev/null    # the move whose block 0 write tears
copies=$("$qbox" card info base.img | sed -n 's/.*header copy \([0-9]*\), chain-table copy \([0-9]*\),.*/\1 \2/p')
[ -n "$copies" ] || { echo "no copy blocks in card info"; exit 1; }
# Block 0 torn after folder A's page: B, C and D's pages as they were before the move.
copy_block recorded.img base.img 0 2 3
for b in $copies; do copy_block before.img base.img "$b"; done
cp base.img torn.img

"$qbox" card check torn.img > check.txt || true
grep -q "starts a whole recording (\"A1\"" check.txt || { echo "check does not name the recording"; cat check.txt; exit 1; }
fails=0
declare -A seen
for ((run = 1; run <= runs; ++run)); do
    cp torn.img card.img
    # About 25 reader calls of 20 ms each: the kill falls anywhere from before the mount's first
    # read to after its last write.
    SLOW_PATH="$work/card.img" SLOW_US=20000 LD_PRELOAD="$slow" "$qbox" card recover card.img >/dev/null 2>&1 &
    pid=$!
    sleep "0.$(printf '%03d' $((RANDOM % 700)))"
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    # Which of the blocks the recovery writes (the copies, then block 0) the kill let through.
    state=""
    for b in $copies 0; do
        cmp -s <(dd if=card.img bs=1 skip="$(block_offset "$b")" count=$raw_block status=none) \
               <(dd if=torn.img bs=1 skip="$(block_offset "$b")" count=$raw_block status=none) || state+="$b+"
    done
    seen["${state:-none}"]=$((${seen["${state:-none}"]:-0} + 1))
    "$qbox" card recover card.img >/dev/null 2>&1
    ok=1
    "$qbox" card check card.img >/dev/null || ok=0
    rm -rf out && mkdir out
    "$qbox" card get card.img A 1 2 -o out >/dev/null 2>&1 || ok=0
    "$qbox" card get card.img C 1 -o out >/dev/null 2>&1 || ok=0
    for f in A1 A2 REC; do cmp -s "$f.DAT" "out/$f.DAT" || ok=0; done
    [ "$("$qbox" card ls card.img D | grep -c '\.DAT')" = 0 ] || ok=0
    if [ "$ok" = 0 ]; then
        fails=$((fails + 1))
        echo "run $run: not recovered"
        "$qbox" card check card.img || true
    fi
done
for k in "${!seen[@]}"; do echo "killed with blocks written: $k ${seen[$k]} runs"; done
echo "$runs runs, $fails failed"
[ "$fails" = 0 ]
