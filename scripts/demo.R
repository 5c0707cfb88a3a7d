# A first look at both samplers on the Old Faithful eruption durations.
library(Vantorel)
y <- datasets::faithful$eruptions
mh <- .Call("_Vantorel_VT_MH_cpp", y, c(2, 4.5), 2000L, 500L, 0.1, 42L)
dp <- .Call("_Vantorel_VT_MH_dirichlet_cpp", y, c(2, 4.5), 2000L, 500L, 0.1, 1, 42L)
cat("Metropolis-Hastings: group sizes\n"); print(table(mh$assigned_group))
cat("acceptance rates:", format(mh$mean_acceptance[, 1], digits = 3), "\n\n")
cat("Dirichlet: posterior means, sds and weights\n")
print(cbind(mean = dp$posterior_means[, 1], sd = dp$posterior_sds[, 1],
            weight = dp$posterior_weights[, 1]))
