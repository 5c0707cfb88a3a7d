# Row-wise helpers of the mixture computations.

# The largest element of each row (NA for a row with NA), without a loop
# over the rows in R.
row_max <- function(m) {
  m[cbind(seq_len(nrow(m)), max.col(m, ties.method = "first"))]
}
