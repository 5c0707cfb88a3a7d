test_that("both routines are registered and nothing else", {
  routines <- getDLLRegisteredRoutines("Vantorel")
  expect_equal(length(routines$.Call), 2)
  expect_setequal(names(routines$.Call),
                  c("_Vantorel_VT_MH_cpp", "_Vantorel_VT_MH_dirichlet_cpp"))
})
