# Alignment of a fit's chains: which component of each chain stands for
# which pooled component.  Within a chain the components are numbered by
# their means (src/chain_records.h); across chains that numbering can
# differ, say when two components' means are close.  Each chain is aligned
# to the pooled probabilities by the permutation of its components that
# agrees with them most, found exactly for any k by clue::solve_LSAP; the
# pool is then recomputed with the new permutations, until they no longer
# change.  The first round aligns every chain to chain 1.

# Row c: the components of chain c that stand for pooled components 1..k,
# and the pooled averaged probabilities of the chains so aligned (n x k).
align_chains <- function(chains, k, rounds = 20L) {
  count <- length(chains)
  perms <- matrix(seq_len(k), count, k, byrow = TRUE)
  reference <- vt_chains_probs(chains[1L], perms[1L, , drop = FALSE])
  if (count == 1L) {
    return(list(perms = perms, probs = reference))
  }
  pooled <- FALSE
  for (round in seq_len(rounds)) {
    agreement <- vt_chains_agreement(chains, reference)
    best <- vapply(seq_len(count), function(c) {
      best_assignment(matrix(agreement[, , c], k, k), perms[c, ])
    }, integer(k))
    best <- matrix(best, count, k, byrow = TRUE)
    if (pooled && identical(best, perms)) {
      break
    }
    perms <- best
    reference <- vt_chains_probs(chains, perms)
    pooled <- TRUE
  }
  list(perms = perms, probs = reference)
}

# The permutation p (p[j]: the chain's component for pooled component j)
# that maximises sum_j agreement[j, p[j]].  The current one is kept when it
# does as well (ties, a single component) or when the agreement is not
# finite (no kept iteration yet).
best_assignment <- function(agreement, current) {
  k <- nrow(agreement)
  if (k == 1L || any(!is.finite(agreement))) {
    return(current)
  }
  best <- as.integer(clue::solve_LSAP(agreement, maximum = TRUE))
  score <- function(p) sum(agreement[cbind(seq_len(k), p)])
  if (score(current) >= score(best)) current else best
}
