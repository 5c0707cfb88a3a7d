# Argument checks of the user-facing functions.  Each checker handles one
# kind of argument, names the argument in its message and describes the
# value it was given; all of them run before any compiled code is called.
#
# Errors are signalled with rlang::abort() and carry two classes: one for the
# kind of fault and "vantorel_error" for any error of the package.
#   vantorel_error_type         an argument of the wrong type or shape;
#   vantorel_error_value        an argument of the right type with a value
#                               that cannot be used;
#   vantorel_error_missing      a required argument left out;
#   vantorel_error_unsupported  a request the fit cannot answer;
#   vantorel_error_state        a chain state, or a fit's record of its
#                               chains, that is refused (the condition's
#                               `field` names it; raised by the compiled
#                               routines and by continue_fit());
#   vantorel_error_internal     chains that did not do what was asked.
# `call` is the frame of the user-facing function, so that the error names
# fit_mixture() (or the method) rather than a checker.

vantorel_abort <- function(message, kind, call) {
  rlang::abort(message, class = c(paste0("vantorel_error_", kind), "vantorel_error"),
               call = call)
}

# A short, printable description of a value for an error message: the value
# itself for a plain number, flag or string, otherwise its kind and size.
describe_value <- function(x) {
  if (is.null(x)) {
    return("NULL")
  }
  if (is.data.frame(x)) {
    return(sprintf("a data frame with %d column%s", ncol(x),
                   if (ncol(x) == 1L) "" else "s"))
  }
  if (is.factor(x)) {
    return(sprintf("a factor of length %d", length(x)))
  }
  if (is.object(x)) {
    # A Date, a difftime and the like: an atomic vector underneath, which
    # its type alone would misdescribe.
    return(sprintf("a <%s> object of length %d", class(x)[1L], length(x)))
  }
  if (is.function(x)) {
    return("a function")
  }
  if (is.list(x)) {
    return(sprintf("a list of length %d", length(x)))
  }
  if (!is.atomic(x)) {
    return(sprintf("an object of type %s", typeof(x)))
  }
  type <- if (is.numeric(x)) "numeric" else typeof(x)
  d <- dim(x)
  if (length(d) == 2L) {
    return(sprintf("a %s matrix with %d row%s and %d column%s", type,
                   d[1L], if (d[1L] == 1L) "" else "s",
                   d[2L], if (d[2L] == 1L) "" else "s"))
  }
  if (length(d) > 2L) {
    return(sprintf("a %s array of dimensions %s", type, paste(d, collapse = " x ")))
  }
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

is_number <- function(x) {
  is.numeric(x) && length(x) == 1L && is.null(dim(x)) && !is.na(x)
}

# A numeric vector, or a matrix with one column.  (is.numeric() is FALSE for
# dates, times and factors; a time series is numeric.)
is_numeric_vector <- function(x) {
  is.numeric(x) && (is.null(dim(x)) || length(dim(x)) == 2L && ncol(x) == 1L)
}

# The kind of fault of a value that is not a usable number: a single number
# or NA with a wrong value, or anything else.
number_fault <- function(x) {
  single <- length(x) == 1L && is.null(dim(x))
  if (single && (is.numeric(x) || identical(x, NA))) "value" else "type"
}

# An argument without a default that was not given.
check_present <- function(absent, name, call = rlang::caller_env()) {
  if (absent) {
    vantorel_abort(sprintf("`%s` is absent but must be supplied.", name),
                   "missing", call)
  }
}

# The data: a non-empty numeric vector without missing or infinite values and
# with some spread.  Returns it as a plain double vector.
check_data <- function(y, name = "y", call = rlang::caller_env()) {
  if (!is_numeric_vector(y)) {
    vantorel_abort(sprintf("`%s` must be a numeric vector, not %s.",
                           name, describe_value(y)), "type", call)
  }
  if (length(y) == 0L) {
    vantorel_abort(sprintf("`%s` must have at least one value, not %s.",
                           name, describe_value(y)), "value", call)
  }
  y <- as.double(y)
  bad <- which(!is.finite(y))
  if (length(bad) > 0L) {
    vantorel_abort(sprintf(
      "`%s` must not contain NA, NaN or infinite values: %d found, the first at position %d (%s).",
      name, length(bad), bad[1L], format(y[bad[1L]])), "value", call)
  }
  if (length(y) > 1L && all(y == y[1L])) {
    vantorel_abort(sprintf(
      "`%s` must have at least two distinct values to fit a mixture, not %d copies of %s.",
      name, length(y), format(y[1L], digits = 15)), "value", call)
  }
  if (length(y) == 1L) {
    vantorel_abort(sprintf(
      "`%s` must have at least two distinct values to fit a mixture, not the single value %s.",
      name, format(y[1L], digits = 15)), "value", call)
  }
  y
}

# A whole number in [lower, upper]; `what` describes the bounds for the message.
check_whole <- function(x, name, lower, upper, what, call = rlang::caller_env()) {
  if (!is_number(x) || !is.finite(x) || x != round(x) || x < lower || x > upper) {
    vantorel_abort(sprintf("`%s` must be %s, not %s.", name, what, describe_value(x)),
                   number_fault(x), call)
  }
  as.integer(x)
}

# A finite number greater than zero.
check_positive <- function(x, name, call = rlang::caller_env()) {
  if (!is_number(x) || !is.finite(x) || x <= 0) {
    vantorel_abort(sprintf("`%s` must be a finite number greater than 0, not %s.",
                           name, describe_value(x)), number_fault(x), call)
  }
  as.double(x)
}

# A number of seconds greater than zero; Inf for no bound.
check_seconds <- function(x, name, call = rlang::caller_env()) {
  if (!is_number(x) || is.nan(x) || x <= 0) {
    vantorel_abort(sprintf("`%s` must be a number of seconds greater than 0 (or Inf), not %s.",
                           name, describe_value(x)), number_fault(x), call)
  }
  as.double(x)
}

# The probability of a central interval: a number strictly between 0 and 1.
check_level <- function(x, name, call = rlang::caller_env()) {
  if (!is_number(x) || !is.finite(x) || x <= 0 || x >= 1) {
    vantorel_abort(sprintf("`%s` must be a number between 0 and 1, not %s.",
                           name, describe_value(x)), number_fault(x), call)
  }
  as.double(x)
}

# A single TRUE or FALSE.
check_flag <- function(x, name, call = rlang::caller_env()) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    kind <- if (is.logical(x) && length(x) == 1L) "value" else "type"
    vantorel_abort(sprintf("`%s` must be TRUE or FALSE, not %s.",
                           name, describe_value(x)), kind, call)
  }
  x
}

# One of a set of choices; unique abbreviations are accepted.
check_choice <- function(x, name, choices, call = rlang::caller_env()) {
  listed <- paste0("\"", choices, "\"", collapse = " or ")
  message <- sprintf("`%s` must be %s, not %s.", name, listed, describe_value(x))
  if (!is.character(x) || length(x) != 1L) {
    vantorel_abort(message, "type", call)
  }
  hit <- pmatch(x, choices)
  if (is.na(hit)) {
    vantorel_abort(message, "value", call)
  }
  choices[hit]
}

# The number of components and the initial means, given as either or both.
# Returns `k` and `mu_init` (on the data's scale, NULL when not given: the
# caller applies the start rule).
check_components <- function(k, mu_init, y, call = rlang::caller_env()) {
  n <- length(y)
  if (is.null(k) && is.null(mu_init)) {
    vantorel_abort("Give the number of components `k` or the initial means `mu_init`.",
                   "missing", call)
  }
  if (!is.null(k)) {
    k <- check_whole(k, "k", 1, n, sprintf(
      "a whole number from 1 to %d (the number of observations)", n), call = call)
  }
  if (is.null(mu_init)) {
    return(list(k = k, mu_init = NULL))
  }
  if (!is.numeric(mu_init)) {
    vantorel_abort(sprintf("`mu_init` must be a numeric vector, not %s.",
                           describe_value(mu_init)), "type", call)
  }
  if (length(mu_init) == 0L) {
    vantorel_abort(sprintf("`mu_init` must have at least one value, not %s.",
                           describe_value(mu_init)), "value", call)
  }
  mu_init <- as.double(mu_init)
  bad <- which(!is.finite(mu_init))
  if (length(bad) > 0L) {
    vantorel_abort(sprintf("`mu_init` must contain only finite numbers, not %s at position %d.",
                           format(mu_init[bad[1L]]), bad[1L]), "value", call)
  }
  if (!is.null(k) && length(mu_init) != k) {
    vantorel_abort(sprintf("`mu_init` must have `k` = %d values, not %d.",
                           k, length(mu_init)), "value", call)
  }
  if (length(mu_init) > n) {
    vantorel_abort(sprintf(
      "`mu_init` must have at most %d values (the number of observations), not %d.",
      n, length(mu_init)), "value", call)
  }
  list(k = length(mu_init), mu_init = mu_init)
}

# The seed of the chain's generator: a whole number in R's integer range.
check_seed <- function(seed, call = rlang::caller_env()) {
  check_whole(seed, "seed", -.Machine$integer.max, .Machine$integer.max,
              sprintf("a whole number between %d and %d",
                      -.Machine$integer.max, .Machine$integer.max), call = call)
}

# The standard deviation of y, also where sd(y) itself underflows to 0 or
# overflows to Inf (data near 1e-300 or 1e300): then it is computed on the
# deviations divided by the largest of them, and multiplied back.  For
# ordinary data it is sd(y) exactly.  NaN when the deviations from the mean
# themselves overflow.
data_spread <- function(y, center = mean(y)) {
  s <- stats::sd(y)
  if (is.finite(s) && s > 1e-150 && s < 1e150) {
    return(s)
  }
  largest <- max(abs(y - center))
  largest * stats::sd((y - center) / largest)
}

# The spread of the data as the samplers need it.  They start every
# component's standard deviation at half that of the data they are given,
# and square and sum deviations from the component means.
# - Standardised, the data they are given have standard deviation 1; the
#   divisor must be a normal double (a smaller one loses digits, an infinite
#   one maps every value to 0).
# - Unstandardised, a standard deviation below 1e-150 leaves squared
#   deviations in (or below) the subnormal range, so the initial standard
#   deviation and the densities come out 0 or NaN; above 1e150 / sqrt(n) the
#   sums of squared deviations overflow.
# Returns the divisor of the standardisation: `spread`, or 1.
check_spread <- function(spread, n, standardize, name = "y", call = rlang::caller_env()) {
  advice <- if (standardize) {
    "Rescale it, for instance by a power of 10."
  } else {
    "Use `standardize = TRUE`, or rescale it."
  }
  how <- if (standardize) "standardised in double precision" else
    "fitted without standardising"
  if (!is.finite(spread) || !standardize && spread * sqrt(n) > 1e150) {
    vantorel_abort(sprintf(paste(
      "`%s` spreads too widely to be %s:",
      "its %sdeviations from the mean overflow. %s"),
      name, how, if (standardize) "" else "squared ", advice),
      "value", call)
  }
  smallest <- if (standardize) .Machine$double.xmin else 1e-150
  if (spread < smallest) {
    vantorel_abort(sprintf(paste(
      "`%s` is spread too narrowly to be %s:",
      "its standard deviation, %s, is below %s. %s"),
      name, how, format(spread, digits = 3), format(smallest, digits = 3), advice),
      "value", call)
  }
  if (standardize) spread else 1
}

# A value given on the data's scale that must stay finite (and, for a
# scale, non-zero) once divided by the standard deviation of the data.
check_standardised <- function(value, fitted, name, positive = FALSE,
                               call = rlang::caller_env()) {
  bad <- which(!is.finite(fitted) | positive & fitted <= 0)
  if (length(bad) > 0L) {
    vantorel_abort(sprintf(paste(
      "`%s` is too far from the scale of `y` to be standardised:",
      "%s becomes %s once the data are divided by the unit of the priors.",
      "Give values nearer the data's scale, or another `scale`."),
      name, format(value[bad[1L]], digits = 15), format(fitted[bad[1L]])),
      "value", call)
  }
  fitted
}
