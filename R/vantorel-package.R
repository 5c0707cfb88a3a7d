#' @keywords internal
"_PACKAGE"

#' @useDynLib Vantorel, .registration = TRUE
#' @importFrom Rcpp sourceCpp
NULL
