# Argument checks of the user-facing functions.  Each checker handles one
# kind of argument, names the argument in its message and shows the value it
# was given; all of them run before any compiled code is called.

# A short, printable description of a value for an error message.
show_value <- function(x) {
  if (is.null(x)) {
    return("NULL")
  }
  if (is.data.frame(x)) {
    return(sprintf("a data frame with %d column%s", ncol(x),
                   if (ncol(x) == 1L) "" else "s"))
  }
  if (is.function(x)) {
    return("a function")
  }
  if (is.factor(x)) {
    return(sprintf("a factor of length %d", length(x)))
  }
  if (is.list(x)) {
    return(sprintf("a list of length %d", length(x)))
  }
  if (!is.atomic(x)) {
    return(sprintf("an object of type %s", typeof(x)))
  }
  type <- if (is.numeric(x)) "numeric" else typeof(x)
  if (length(x) == 0L) {
    return(sprintf("an empty %s vector", type))
  }
  if (length(x) > 1L) {
    return(sprintf("a %s vector of length %d", type, length(x)))
  }
  if (is.character(x)) {
    return(encodeString(x, quote = "\""))
  }
  if (is.numeric(x) || is.logical(x)) {
    return(format(unname(x), digits = 15))
  }
  sprintf("a %s value", type)
}

abort <- function(...) {
  stop(..., call. = FALSE)
}

is_number <- function(x) {
  is.numeric(x) && length(x) == 1L && is.null(dim(x)) && !is.na(x)
}

# The data: a non-empty numeric vector without missing or infinite values and
# with some spread.  Returns it as a plain double vector.
check_data <- function(y, name = "y") {
  if (!is.numeric(y) || !(is.null(dim(y)) || length(dim(y)) == 2L && ncol(y) == 1L)) {
    abort(sprintf("`%s` must be a numeric vector, not %s.", name, show_value(y)))
  }
  if (length(y) == 0L) {
    abort(sprintf("`%s` must have at least one value, not %s.", name, show_value(y)))
  }
  y <- as.double(y)
  bad <- which(!is.finite(y))
  if (length(bad) > 0L) {
    abort(sprintf(
      "`%s` must not contain NA, NaN or infinite values: %d found, the first at position %d (%s).",
      name, length(bad), bad[1L], format(y[bad[1L]])))
  }
  if (length(y) > 1L && all(y == y[1L])) {
    abort(sprintf(
      "`%s` must have at least two distinct values to fit a mixture, not %d copies of %s.",
      name, length(y), format(y[1L], digits = 15)))
  }
  if (length(y) == 1L) {
    abort(sprintf(
      "`%s` must have at least two distinct values to fit a mixture, not the single value %s.",
      name, format(y[1L], digits = 15)))
  }
  y
}

# A whole number in [lower, upper]; `what` describes the bounds for the message.
check_whole <- function(x, name, lower, upper, what) {
  if (!is_number(x) || !is.finite(x) || x != round(x) || x < lower || x > upper) {
    abort(sprintf("`%s` must be %s, not %s.", name, what, show_value(x)))
  }
  as.integer(x)
}

# A finite number greater than zero.
check_positive <- function(x, name) {
  if (!is_number(x) || !is.finite(x) || x <= 0) {
    abort(sprintf("`%s` must be a finite number greater than 0, not %s.",
                  name, show_value(x)))
  }
  as.double(x)
}

# A single TRUE or FALSE.
check_flag <- function(x, name) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    abort(sprintf("`%s` must be TRUE or FALSE, not %s.", name, show_value(x)))
  }
  x
}

# One of a set of choices; unique abbreviations are accepted.
check_choice <- function(x, name, choices) {
  listed <- paste0("\"", choices, "\"", collapse = " or ")
  if (!is.character(x) || length(x) != 1L || is.na(x)) {
    abort(sprintf("`%s` must be %s, not %s.", name, listed, show_value(x)))
  }
  hit <- pmatch(x, choices)
  if (is.na(hit)) {
    abort(sprintf("`%s` must be %s, not %s.", name, listed, show_value(x)))
  }
  choices[hit]
}

# The number of components and the initial means, given as either or both.
# Returns the initial means on the data's scale.
check_components <- function(k, mu_init, y) {
  n <- length(y)
  if (is.null(k) && is.null(mu_init)) {
    abort("Give the number of components `k` or the initial means `mu_init`.")
  }
  if (!is.null(k)) {
    k <- check_whole(k, "k", 1, n, sprintf(
      "a whole number from 1 to %d (the number of observations)", n))
  }
  if (is.null(mu_init)) {
    return(default_means(y, k))
  }
  if (!is.numeric(mu_init)) {
    abort(sprintf("`mu_init` must be a numeric vector, not %s.", show_value(mu_init)))
  }
  if (length(mu_init) == 0L) {
    abort(sprintf("`mu_init` must have at least one value, not %s.", show_value(mu_init)))
  }
  mu_init <- as.double(mu_init)
  bad <- which(!is.finite(mu_init))
  if (length(bad) > 0L) {
    abort(sprintf("`mu_init` must contain only finite numbers, not %s at position %d.",
                  format(mu_init[bad[1L]]), bad[1L]))
  }
  if (!is.null(k) && length(mu_init) != k) {
    abort(sprintf("`mu_init` must have `k` = %d values, not %d.", k, length(mu_init)))
  }
  if (length(mu_init) > n) {
    abort(sprintf(
      "`mu_init` must have at most %d values (the number of observations), not %d.",
      n, length(mu_init)))
  }
  mu_init
}

# The seed of the chain's generator: a whole number in R's integer range.
check_seed <- function(seed) {
  check_whole(seed, "seed", -.Machine$integer.max, .Machine$integer.max,
              sprintf("a whole number between %d and %d",
                      -.Machine$integer.max, .Machine$integer.max))
}
