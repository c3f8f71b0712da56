# Sourced by the build scripts with $top set to the checkout. ccache keys on paths relative to
# the checkout, so a clone in another folder (CI's) reuses the objects a developer's tree
# already compiled; the cache is large enough for the normal, sanitizer and fuzz builds at once.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$top}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-20G}
