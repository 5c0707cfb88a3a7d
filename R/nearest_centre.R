# The partition of values by nearest centre.

# The index (into `centres`) of the centre nearest to each value of x; of
# centres at equal distance the first in `centres` wins, as with
# max.col(-abs(outer(x, centres, "-")), ties.method = "first"), which this
# replaces without its n x k matrices: the centres are sorted once and each
# value placed among the midpoints of neighbouring centres by binary search,
# in O(n log k) time.  A rounded midpoint can misplace a value lying on it,
# so the neighbours on either side are compared by their distances too;
# rounded distances grow with the distance from x on either side, so the
# nearest centre is always one of these three.
nearest_centre <- function(x, centres) {
  o <- order(centres)
  # Of equal centres the first (order() keeps their order) takes every value.
  first <- !duplicated(centres[o])
  sorted <- centres[o][first]
  index <- o[first]
  k <- length(sorted)
  if (k == 1L) {
    return(ifelse(is.na(x), NA_integer_, index))
  }
  # Halved before they are added, so that the midpoint of two centres near
  # the largest double does not overflow.
  mids <- sorted[-k] / 2 + sorted[-1L] / 2
  between <- findInterval(x, mids)
  best <- between + 1L
  for (other in list(pmax(between, 1L), pmin(between + 2L, k))) {
    d_best <- abs(x - sorted[best])
    d_other <- abs(x - sorted[other])
    closer <- which(d_other < d_best | d_other == d_best & index[other] < index[best])
    best[closer] <- other[closer]
  }
  index[best]
}
