#!/bin/sh
# Hostile cards for the card-layer confinement tests, made on the Linux side
# (Wine makes no links: its CreateSymbolicLinkW succeeds and makes nothing).
#   hostile-world.sh make DIR   DIR/card with links out of it, into it and
#                               dangling, beside DIR/outside
#   hostile-world.sh swap DIR   the card's /roms swapped for a link out
#   hostile-world.sh run EXE [ARGS...]
#                               a world made, EXE (the Windows test binary,
#                               under $WINE, else wine) run on it with its
#                               swap done when it asks; EXE's status is the
#                               script's
set -eu

make_world() {
    dir=$1
    rm -rf "$dir"
    mkdir -p "$dir/card/roms" "$dir/outside/title/00030004/41424344/content" "$dir/outside/folder"
    printf 'the card game' > "$dir/card/roms/game.nds"
    printf 'written during the swap' > "$dir/card/roms/victim.nds"
    printf 'outside the card' > "$dir/outside/secret.nds"
    printf 'an outside title' > "$dir/outside/title/00030004/41424344/content/00000000.app"
    ln -s ../outside "$dir/card/out"                      # a folder out of the card
    ln -s ../../outside/secret.nds "$dir/card/roms/out.nds"  # a game out of the card
    ln -s ../outside/title "$dir/card/title"              # a link standing for /title
    ln -s roms "$dir/card/in"                             # a link into the card
    ln -s ../outside/made.nds "$dir/card/dangling.nds"    # dangling, would make a file outside
    mkfifo "$dir/card/roms/pipe.nds"                      # no file: an open would wait
}

swap_roms() {
    dir=$1
    mv "$dir/card/roms" "$dir/card/roms.before"
    ln -s ../outside "$dir/card/roms"
}

case "${1:-}" in
    make) make_world "$2" ;;
    swap) swap_roms "$2" ;;
    run)
        shift
        exe=$1
        shift
        world=$(mktemp -d)
        make_world "$world"
        # The test asks for the swap with a file and waits for its answer.
        (
            while [ ! -e "$world/swap.done" ]; do
                if [ -e "$world/swap.request" ]; then
                    swap_roms "$world"
                    touch "$world/swap.done"
                fi
                sleep 0.05
            done
        ) &
        watcher=$!
        status=0
        BRINDLEWICK_HOSTILE_WORLD="Z:$(printf '%s' "$world" | tr / '\\')" WINEDEBUG=-all \
            ${WINE:-wine} "$exe" --gtest_filter='HostileCards.*' "$@" || status=$?
        touch "$world/swap.done"
        wait "$watcher" || true
        rm -rf "$world"
        exit $status
        ;;
    *)
        echo "usage: hostile-world.sh make DIR | swap DIR | run EXE [ARGS...]" >&2
        exit 64
        ;;
esac
