# The folder of real game images for the scripts, found as the unit tests find
# it: the folder BRINDLEWICK_CORPUS names (or its roms/ folder) when set,
# otherwise shared/corpus/roms beside the repository.
#   . tests/support/corpus.sh; find_corpus "$source_dir" || ...
# find_corpus sets corpus_dir. Without images there it prints one line and
# returns 1 (a skip), or 2 under CI=true, where a missing corpus is a failure.
find_corpus() {
  local source_dir=$1
  corpus_dir="$source_dir/../shared/corpus/roms"
  if [ -n "${BRINDLEWICK_CORPUS:-}" ]; then
    corpus_dir=$BRINDLEWICK_CORPUS
    [ -d "$corpus_dir/roms" ] && corpus_dir="$corpus_dir/roms"
  fi
  local image
  for image in "$corpus_dir"/*.nds "$corpus_dir"/*.dsi "$corpus_dir"/*.srl \
    "$corpus_dir"/*.ids "$corpus_dir"/*.app; do
    [ -f "$image" ] && return 0
  done
  local shown
  shown=$(realpath -m "$corpus_dir")
  if [ "${CI:-}" = true ]; then
    echo "error: the corpus folder $shown is missing (or holds no images); set BRINDLEWICK_CORPUS to a folder of real game images" >&2
    return 2
  fi
  echo "skipped: the corpus folder $shown is missing (or holds no images); set BRINDLEWICK_CORPUS to a folder of real game images to use them"
  return 1
}
