library(testthat)
library(Vantorel)

test_check("Vantorel")
