#' Fit a one-dimensional normal mixture by MCMC
#'
#' Fits a mixture of `k` normal components to a numeric vector with one of
#' the package's three Markov chain Monte Carlo samplers, runs several chains
#' (4 by default, in parallel), pools them and checks that they agree.
#' Returns an object of class `"vantorel_fit"` that [print()], [summary()],
#' [coef()], [fitted()], [predict()], [logLik()], [nobs()],
#' [as.data.frame()], [plot()] and [update()] understand; the posterior and
#' coda packages take its draws ([vantorel_draws]), the loo package its
#' pointwise log-likelihood ([vantorel_loo]), rstantools and bayesplot its
#' replicated data ([vantorel_predictive]), and [tidy()], [glance()] and
#' [augment()] summarise it the broom way ([vantorel_tidiers]).
#'
#' @section The model:
#' On the scale of the fit (the standardised data by default, see below),
#' with \eqn{\phi(y; \mu, \sigma)} the normal density and \eqn{z_i} the
#' component of observation \eqn{i}:
#' \deqn{y_i \mid z_i = j \sim N(\mu_j, \sigma_j^2), \quad
#'   P(z_i = j \mid w) = w_j, \quad
#'   p(y_i) = \sum_{j=1}^k w_j \, \phi(y_i; \mu_j, \sigma_j).}{
#'   y_i | z_i = j ~ N(mu_j, sigma_j^2),  P(z_i = j | w) = w_j,
#'   p(y_i) = sum_j w_j phi(y_i; mu_j, sigma_j).}
#' Priors:
#' * each mean: \eqn{\mu_j \sim N(m_j, 1)}{mu_j ~ N(m_j, 1)} (mean
#'   \eqn{m_j}, standard deviation 1), centred on its prior centre
#'   \eqn{m_j} (`mu_init[j]`, on the scale of the fit), which need not be
#'   where the chains start (`start`);
#' * the weights (`"dirichlet"`): \eqn{w \sim \mathrm{Dirichlet}(\alpha,
#'   \ldots, \alpha)}{w ~ Dirichlet(alpha, ..., alpha)} with `alpha`;
#' * each precision (`"dirichlet"`): \eqn{\tau_j = 1 / \sigma_j^2 \sim
#'   \mathrm{Gamma}(3, 1)}{tau_j = 1 / sigma_j^2 ~ Gamma(3, 1)}, shape 3
#'   and rate 1 (mean 3), so that the full conditional of a component with
#'   \eqn{m} members and sum of squares \eqn{S} about its mean is
#'   Gamma(3 + m/2, rate 1 + S/2).
#'
#' @section The two samplers:
#' Both samplers, in every iteration, move each component mean by a
#' random-walk Metropolis-Hastings step (normal proposal with standard
#' deviation `proposal_sd`, the members' normal likelihood times the prior
#' above) and redraw every observation's component label.
#'
#' * `"dirichlet"` draws the weights from their Dirichlet full conditional
#'   \eqn{\mathrm{Dirichlet}(\alpha + n_1, \ldots, \alpha + n_k)}{
#'   Dirichlet(alpha + n_1, ..., alpha + n_k)}, draws each label with
#'   probabilities proportional to \eqn{(n_{-i,j} + \alpha) \phi(y_i;
#'   \mu_j, \sigma_j)}{(n_-i,j + alpha) phi(y_i; mu_j, sigma_j)}
#'   (\eqn{n_{-i,j}}{n_-i,j}: the other observations in component j),
#'   and draws the precision of each component with more than 2 members
#'   from its gamma full conditional (standard deviations are kept at 0.1
#'   or more). It reports posterior means of the component means, standard
#'   deviations and weights, so [predict()] can compute assignment
#'   probabilities for new values. **Use it where the weights matter.**
#'   The weights it records in each kept iteration, and averages, are the
#'   mean of their full conditional given that iteration's labels,
#'   \eqn{(\alpha + n_j) / (k\alpha + n)}{(alpha + n_j) / (k alpha + n)},
#'   which go with the labels, means and standard deviations of the
#'   iteration's end (the weights drawn at the start of an iteration come
#'   from the labels before it); the posterior mean of the weights is the
#'   same, with less noise.
#' * `"metropolis"` draws each label with probabilities proportional to
#'   \eqn{w_j \phi(y_i; \mu_j, \sigma_j) \exp(-0.01\, n_{-i,j})}{
#'   w_j phi(y_i; mu_j, sigma_j) exp(-0.01 n_-i,j)}: **each other member of
#'   a component lowers its probability by a factor exp(-0.01)**, which
#'   pulls large data toward groups of equal size (with 1000 observations,
#'   a group of 700 against one of 300 is penalised by a factor
#'   \eqn{e^{-4}}{exp(-4)} per observation). It sets the weights to
#'   \eqn{(n_j + 5) / (n + 5k)}{(n_j + 5) / (n + 5k)}, refreshes the standard
#'   deviations every 20 iterations to the inverse-gamma mean
#'   \eqn{\sqrt{(1 + S_j/2) / (2 + m_j/2)}}{sqrt((1 + S_j/2) / (2 + m_j/2))}
#'   (kept at 0.2 or more), moves an observation into a component that
#'   became empty, and reports the acceptance rate of each component's mean
#'   proposals. The weights it reports are the average assignment
#'   probabilities, not posterior weights, and it returns no posterior
#'   component parameters. A fit warns when its penalty changes the groups
#'   of the data at hand noticeably (see the section on diagnostics).
#'
#' @section The marginal sampler:
#' `"marginal"` samples the same model as `"dirichlet"` (the priors above,
#' with a floor of 0.1 on each standard deviation, truncating the precision
#' prior) with the labels summed out: its target is the posterior of the
#' weights, means and standard deviations alone,
#' \deqn{p(w, \mu, \sigma \mid y) \propto p(w, \mu, \sigma)
#'   \prod_i \sum_j w_j \phi(y_i; \mu_j, \sigma_j),}{
#'   p(w, mu, sigma | y) ~ p(w, mu, sigma) prod_i sum_j w_j phi(y_i; mu_j, sigma_j),}
#' which grows more nearly normal as the data grow, so its chains do not
#' slow down with `n` when groups overlap, as chains that draw every label
#' do. Each chain finds the posterior mode (EM steps, then Newton steps)
#' from its start, then makes independence Metropolis moves from a
#' multivariate t proposal centred there, refitted during warm-up from its
#' own draws, adding Hamiltonian moves where that proposal fits the
#' posterior poorly (small data, overlapping groups). `burnin` is its
#' warm-up: the iterations in which it adapts its proposals, none of them
#' kept. No labels are drawn: the averaged assignment probabilities are
#' the averages over kept iterations of \eqn{p(z_i = j \mid w, \mu, \sigma,
#' y_i)}{p(z_i = j | w, mu, sigma, y_i)}. `proposal_sd` is not used. Its
#' prior can be changed with `prior = mixture_prior(...)`. A component that
#' collapses onto a few tied values at the mode, or has less than one
#' expected member there, and a chain that hardly moved, raise a warning
#' naming the component (class `vantorel_warning_marginal_note`; the notes
#' are kept in `fit$chains$notes`). Its fits are continued with
#' [continue_fit()] as the others are.
#'
#' All three return each observation's assignment probabilities averaged over the
#' kept iterations (those after `burnin`), the component with the largest
#' such probability, and statistics (minimum, maximum, mean, histogram mode)
#' of the observations assigned to each component.
#'
#' @section The unit of the priors:
#' The samplers state their priors in fixed numbers: a normal prior with
#' standard deviation 1 on each mean around its prior centre (`mu_init`), a
#' Gamma(3, 1) prior on each precision and floors of 0.1 (`"dirichlet"`) or 0.2
#' (`"metropolis"`) on the standard deviations. `fit_mixture()` hands the
#' sampler \eqn{x_i = (y_i - c) / u}{x_i = (y_i - c) / u} and reports every
#' value back on the data's scale, so these numbers are read in the unit
#' \eqn{u}{u}. On the data's scale, for component \eqn{j}{j} with prior centre
#' \eqn{m_j}{m_j}, standard deviation \eqn{\sigma_j}{sigma_j} and, in an
#' iteration, \eqn{n_j}{n_j} members with sum of squares \eqn{S_j}{S_j}
#' about its mean:
#'
#' * mean: \eqn{\mu_j \sim N(m_j, u^2)}{mu_j ~ N(m_j, u^2)};
#' * precision: \eqn{1/\sigma_j^2 \sim \textrm{Gamma}(3, \textrm{rate } u^2)}{1 / sigma_j^2 ~ Gamma(shape 3, rate u^2)},
#'   so the Dirichlet sampler draws
#'   \eqn{1/\sigma_j^2 \sim \textrm{Gamma}(3 + n_j/2, \textrm{rate } u^2 + S_j/2)}{1 / sigma_j^2 ~ Gamma(3 + n_j / 2, rate u^2 + S_j / 2)}
#'   and the Metropolis-Hastings sampler sets
#'   \eqn{\sigma_j^2 = (u^2 + S_j/2) / (n_j/2 + 2)}{sigma_j^2 = (u^2 + S_j / 2) / (n_j / 2 + 2)};
#' * floors: \eqn{\sigma_j \ge 0.1 u}{sigma_j >= 0.1 u} (Dirichlet) or
#'   \eqn{0.2 u}{0.2 u} (Metropolis-Hastings).
#'
#' The precision prior weighs as much as six observations with mean square
#' \eqn{u^2/3}{u^2 / 3}. A group whose own standard deviation \eqn{s}{s} is
#' well below \eqn{u}{u} therefore gets a posterior standard deviation near
#' \eqn{\sqrt{(2u^2 + (n_j - 1)s^2)/(n_j + 4)}}{sqrt((2 u^2 + (n_j - 1) s^2) / (n_j + 4))},
#' pulled up towards \eqn{u}{u}; a unit far below a group's spread instead
#' holds its mean near its prior centre. The unit should therefore be the
#' spread within the groups, not the spread of the whole data, which also
#' holds the distances between the groups. `scale` chooses it:
#'
#' * `"within"` (default): the spread within the starting groups. Each
#'   observation goes to its nearest prior centre; \eqn{u}{u} is the pooled
#'   standard deviation of these groups, but at most twice the smallest
#'   median absolute deviation ([stats::mad()]) of a group with 5 or more
#'   members, so that a small tight group keeps its own spread. The
#'   vignette compares it with `"sd"` on `MASS::galaxies`.
#' * `"sd"`: the standard deviation of `y` (the unit of
#'   `standardize = TRUE`).
#' * a positive number: that unit, on the data's scale ("my priors act in
#'   units of 500 km/s").
#' * `"none"`: \eqn{u = 1}{u = 1} and \eqn{c = 0}{c = 0}: the data are passed as
#'   they are and the priors act in the data's own units.
#'
#' Except for `"none"`, \eqn{c}{c} is the mean of `y`. None of the priors
#' depends on it (each mean's prior is centred on its own prior centre), so
#' it only keeps the sampler's numbers near 0. `mu_init` and `proposal_sd`
#' are transformed like the data. The unit and the rule are kept in the
#' fit's `settings` and printed by [print()] and [summary()]. Every rule
#' except `"none"` scales with the data, so the same data in other units
#' give the same grouping, reported in each unit.
#'
#' Standardising also lets data far from unit scale be fitted: 1e-300 times
#' a data set gives the same grouping as the data set itself. Data that
#' double precision cannot standardise are refused: a standard deviation
#' below 2.2e-308 (the smallest normal double) or deviations from the mean
#' that overflow. Unstandardised, the samplers square and sum deviations in
#' the data's units, so data with a standard deviation below 1e-150, or
#' above 1e150 / sqrt(n), are refused.
#'
#' @section Several chains:
#' `chains` chains run from different starts: each has its own seeds for
#' its generator and for the shuffle of its initial labels (so each starts
#' from its own random partition of the data), all drawn from R's
#' generator seeded with `seed`. With `start = "em"` (the default) each
#' chain also starts its means at its own point around the best EM mode:
#' each mean moved by a uniform draw of at most half its component's sd
#' (EM's), drawn from R's L'Ecuyer-CMRG generator seeded with `seed`. The
#' chains thus start apart, so that chains which can settle in different
#' modes do and R-hat sees it; the posterior is the same for every chain,
#' since the priors of the means stay centred on `mu_init`, not on the
#' starts. The starting means of each chain are kept in the fit
#' (`fit$chains$start`). With `start = "mu_init"` or a numeric `start`,
#' every chain starts its means there. The chains
#' run on `cores` threads, in chunks of about half a second; after each
#' chunk progress is reported (see the section on progress).
#'
#' Within a chain, components are numbered by their current means (so the
#' chain's own relabelling does not mix them up; each change of that order
#' is counted as a label switch). The chains are then aligned: each chain's
#' components are matched to the pooled ones by the permutation that
#' agrees most with the pooled averaged assignment probabilities (an exact
#' assignment, [clue::solve_LSAP()], for any `k`), the pool is recomputed
#' with the new permutations, and so on until they no longer change (the
#' first round matches every chain to chain 1). The pooled probabilities
#' and component summaries are the averages of the aligned chains', and the
#' hard assignment and group statistics are those of the pooled
#' probabilities. Every method reports the pooled result. For
#' `"dirichlet"`, with `thin = 1` the `weight`, `mean` and `sd` of [coef()]
#' are the means of the recorded draws of all chains (with `thin` > 1 they
#' are still the means over every kept iteration, of which the draws are a
#' part).
#'
#' **Interrupting.** Ctrl-C (or SIGINT to a batch job) stops the fit within
#' a fraction of a second and returns the fit of the iterations done,
#' marked `interrupted`, with the iterations each chain ran in
#' `fit$chains$done`; [continue_fit()] runs the rest and gives the same fit
#' as an uninterrupted run. It also runs any fit on to more iterations
#' (`continue_fit(fit, n_iter = )`), the same as a fit of that length from
#' the start.
#'
#' @section Diagnostics and warnings:
#' The draws recorded in every chain (weights, means and standard
#' deviations of the aligned components, the log-likelihood and the number
#' of non-empty components) give R-hat and bulk and tail effective sample
#' sizes, computed by the posterior package; see [summary.vantorel_fit()]
#' and [as_draws_array.vantorel_fit()]. The fit warns, each time saying
#' what to do, when
#' * the chains disagree: R-hat above 1.01 for the log-likelihood or an
#'   aligned weight, mean or standard deviation, or more than 2% of the
#'   observations confidently (largest probability 0.75 or more) assigned
#'   to different components by two chains;
#' * labels switched within chains in more than 1% of a chain's kept
#'   iterations;
#' * some component was empty in more than half of the draws;
#' * the smallest bulk or tail ESS, in total over the chains, is below 400
#'   (for `"metropolis"`, of the log-likelihood and the means, its weights
#'   and standard deviations being set rather than drawn; otherwise also of
#'   every weight and standard deviation);
#' * (fit by target) a bound stopped the chains before their draws
#'   reached the target; the warning says what they reached, in place of
#'   the warning on too few effective draws;
#' * (`"metropolis"`) the same mixture fitted without the exp(-0.01)
#'   factor, by EM from the fit's parameters, puts more than 5% of the
#'   observations in another group. [summary()][summary.vantorel_fit()]
#'   prints that share for every Metropolis-Hastings fit (see the examples);
#'   it grows with the data and with the overlap of the groups.
#'
#' A constant trace (such as the number of non-empty components when none
#' is ever empty) has no R-hat; it counts as agreement. An interrupted fit
#' does not warn.
#'
#' @section Length by target:
#' With `n_iter` left out, a fit runs until its draws can be trusted: the
#' chains warm up (`burnin`) and draw the default fixed length (see the
#' section on defaults), then run on in stretches, each adding half the
#' iterations run so far (4000, 6000, 9000, ... per chain), until every
#' weight, mean and standard deviation and the log-likelihood has R-hat at
#' most 1.01 and bulk and tail ESS, in total over the chains, of at least
#' 400 (for `"metropolis"`, ESS of the log-likelihood and the means only:
#' the limits of the warnings below, so a fit that reaches its target never
#' warns about them). The check runs on the pooled, aligned draws between
#' stretches; the fit returned is the pool of the last check, and the
#' warm-up stays that of the first stretch.
#'
#' The chains stop earlier at a bound: `max_iter` iterations per chain
#' (default ten times the first stretch), or `max_time` seconds (default
#' none): a stretch that, at the speed of the stretches so far, would end
#' after `max_time` seconds of the call is not begun, though the first
#' stretch always runs. A fit stopped by a bound warns, saying what its
#' draws reached. `fit$target` records the outcome, and [print()] and
#' [summary()] show it.
#'
#' The lengths of the stretches depend only on the iterations, and the
#' decision to go on only on the draws, so the same seed gives the same fit
#' (on any machine and number of cores), unless `max_time` stopped it: then
#' the length depends on the machine's speed. The fit is, number for
#' number, the fit of its final length: `fit_mixture(..., n_iter =
#' fit$settings$n_iter, burnin = fit$settings$burnin, thin =
#' fit$settings$thin, seed = fit$settings$seed)` gives the same values
#' (without `target`). A given `n_iter` runs exactly that many iterations
#' per chain, as it always did.
#'
#' @section Random numbers:
#' Each chain draws from the package's own Mersenne-Twister generator; R's
#' generator is not used by the chains. `seed` (drawn from R's generator
#' when `NULL`, which advances R's random stream) seeds R's Mersenne-Twister
#' generator for a moment to draw each chain's two seeds, and its
#' L'Ecuyer-CMRG generator to draw the random EM starts and the chains'
#' starting offsets, after which R's random state is restored. So `set.seed(s)` before the call, or
#' `seed = s`, reproduces the whole fit exactly, on any number of cores:
#' everything but `timing` and `call` is [identical()] (for a fit by target
#' unless `max_time` stopped it, see above). The first chains of a fit do
#' not depend on the number of chains. The fit's `call` holds the seed it
#' used, so `update(fit)` repeats the fit and `update(fit, n_iter = 4000)`
#' refits it from the same seed with other settings.
#'
#' @section Progress:
#' The fitting functions ([fit_mixture()], [continue_fit()], [select_k()],
#' [fit_mixtures()]) report their progress through the progressr package.
#' In an interactive session where no progressr handler has been set, they
#' show a text progress bar. In a batch script (`Rscript`, a scheduler),
#' and wherever you want another display, choose it yourself: call
#' `progressr::handlers(global = TRUE)` once in your script (with a
#' handler, e.g. `progressr::handlers("txtprogressbar")`), or wrap a call
#' in `progressr::with_progress(fit_mixture(...))`. The package itself
#' never turns on progressr's global handlers. `options(vantorel.progress =
#' FALSE)` turns the interactive bar off; `TRUE` shows it in a batch
#' session too.
#'
#' @section Defaults:
#' * `method`: `"dirichlet"` for fewer than 5,000 observations,
#'   `"marginal"` from 5,000 on; with `prior` given, `"marginal"` (the
#'   only sampler that takes one), with `proposal_sd` given,
#'   `"dirichlet"`. On a table of real data sets and
#'   simulations (in the vignette), the two agreed on small data, where
#'   the Dirichlet sampler was as fast or faster and the marginal one was
#'   slowest on several modes; from 5,000 observations on, with groups that
#'   overlap, the Dirichlet sampler's chains, which move one label at a
#'   time, fell short of the target (R-hat above 1.01 or too few effective
#'   draws) where the marginal one reached it in a fraction of the time.
#' * `mu_init` (the prior centres) and `start = "em"` (where the chains
#'   start): the means of the best of several EM runs for a normal mixture
#'   with unequal variances (up to 50 steps each), by log-likelihood. The
#'   runs start from the partition of `y` by nearest centre, for the
#'   centres found by k-means ([stats::kmeans()], from the quantiles at
#'   probabilities (1:k - 0.5) / k), for those quantiles themselves and for
#'   8 sets of k-means++ centres (the first a value drawn at random, each
#'   next one drawn with probability proportional to its squared distance
#'   to the nearest centre so far), drawn from R's L'Ecuyer-CMRG generator
#'   seeded with `seed`. One run can stop at a poor local maximum: from
#'   the k-means partition, for example, a large group split in two while
#'   two smaller groups share a component; as each mean's prior is centred
#'   on `mu_init`, with the standard deviation of the unit of the priors,
#'   a fit from there would stay. Runs that end with a component on fewer
#'   than two values, or with a variance at its floor (a component
#'   collapsed onto tied values), are not chosen; if every run does, the
#'   k-means centres refined by one EM run (or the quantiles) are used.
#'   The runs take at most 20 steps on at most 2,000 evenly spaced order
#'   statistics of `y`; only the best goes on, for up to 50 steps, on up
#'   to 15,000 / k of them but at least 5,000 (every value of smaller
#'   data).
#' * `n_iter`: by target (see the section on length by target). Its first
#'   stretch, the default fixed length per chain: 1000 from n k = 20,000
#'   on (n = 10^4 with k = 2), lowered to 250 for very large data: half the
#'   2000 (down to 500) of the former single chain, so that 4 chains on 2
#'   cores take about the time that chain took and keep twice its draws.
#'   Smaller data get up to 4000 iterations per chain (about 0.2 s per
#'   chain). For `"marginal"`, whose draws are nearly independent at large
#'   n, the first stretch is at least 800 iterations, enough for the
#'   target at its first check from n = 10^4 on. `burnin`: a quarter of the
#'   first stretch (of `n_iter` when given).
#' * `thin`: every kept iteration is recorded for n k below 20,000, every
#'   4th beyond (a recorded draw costs about an iteration, for its
#'   log-likelihood), and at most about 5000 draws per chain: for a fit by
#'   target, over `max_iter` iterations, so that the draws, and the checks
#'   on them, stay small however long the chains run. `"marginal"` records
#'   every kept iteration at any n (its draws come from passes it makes
#'   anyway, and are nearly independent), at most about 10,000 per chain.
#' * `proposal_sd`: 2 sd(y) / sqrt(n k), about the posterior standard
#'   deviation of a component mean times 2, but at most twice the unit of the
#'   priors (the standard deviation of a mean's prior).
#' * `cores`: [parallelly::availableCores()], at most the number of chains.
#'
#' @param y Numeric vector of observations, without missing or infinite
#'   values and with at least two distinct values.
#' @param k Number of components, a whole number from 1 to `length(y)`.
#'   Can be left out when `mu_init` is given.
#' @param mu_init The prior centres of the component means, on the data's
#'   scale: each component's mean has a normal prior centred on its value
#'   (see the model). Their number fixes `k`. Where the chains start is set
#'   by `start`; by default both are the best EM mode of `y` (see the
#'   section on defaults), so `mu_init` is also, apart from each chain's
#'   small offset, where the chains start.
#' @param method `"dirichlet"`, `"metropolis"` or `"marginal"`; see the
#'   sections on the two samplers and on the marginal sampler. Default
#'   (`NULL`): `"dirichlet"` below 5,000 observations, `"marginal"` from
#'   5,000 on (see the section on defaults); `"marginal"` when `prior` is
#'   given, `"dirichlet"` when `proposal_sd` is.
#' @param n_iter Number of iterations of each chain, a whole number >= 1.
#'   Default (`NULL`): as many as the draws need to reach R-hat at most 1.01
#'   and ESS at least 400, within `max_iter` and `max_time` (see the section
#'   on length by target).
#' @param burnin Number of leading iterations that are not kept, a whole
#'   number from 0 to `n_iter - 1` (to `max_iter - 1` for a fit by target);
#'   for `"marginal"`, its warm-up, in which it adapts its proposals.
#' @param proposal_sd Standard deviation of the random-walk proposal for the
#'   component means, on the data's scale; a finite number > 0.
#' @param alpha Concentration of the symmetric Dirichlet prior on the weights
#'   (`"dirichlet"` only); a finite number > 0.
#' @param seed Seed from which the chains' seeds are drawn, a whole number
#'   between -2147483647 and 2147483647. Default: drawn from R's generator.
#' @param scale The unit in which the priors act: `"within"` (default),
#'   `"sd"`, a finite number > 0 on the data's scale, or `"none"`; see the
#'   section on the unit of the priors. Unique abbreviations are accepted.
#' @param standardize The older form of `scale`: `TRUE` is `scale = "sd"`,
#'   `FALSE` is `scale = "none"`. Used only when given; giving both it and
#'   `scale` is an error.
#' @param chains Number of chains, a whole number from 1 to 64.
#' @param cores Number of threads on which the chains run, a whole number
#'   of at least 1; the results do not depend on it. Default: the cores available
#'   (see [parallelly::availableCores()]), at most `chains`.
#' @param thin Record every `thin`-th kept iteration of each chain in the
#'   draws, a whole number from 1 to `n_iter - burnin`. Only the draws are
#'   thinned; the averaged results use every kept iteration.
#' @param start Where the chains start their means: `"em"` (default) the
#'   best EM mode of `y`, matched to the components by rank of `mu_init`,
#'   each chain moved from it by its own offset (see the section on several
#'   chains); `"mu_init"` the prior centres `mu_init`, as the samplers
#'   start without a `start`; or a numeric vector of one starting mean per
#'   component (in the order of `mu_init`), on the data's scale, for every
#'   chain. The priors stay centred on `mu_init` whatever the start.
#' @param max_iter For a fit by target (`n_iter` left out), the most
#'   iterations per chain, a whole number >= 2. Default: ten times the first
#'   stretch (40,000 for small data, 2500 for very large data).
#' @param max_time For a fit by target, the most seconds of the call in
#'   which stretches are begun, a number > 0 (default `Inf`: no bound, and
#'   the fit fixed by its seed).
#' @param prior The prior, from [mixture_prior()]; `NULL` (default) is the
#'   model described above. Only `"marginal"` takes another; the other
#'   samplers refuse it. Its numbers are read in the unit of the priors.
#'
#' @return An object of class `"vantorel_fit"`, a list with elements
#'   \describe{
#'   \item{`call`}{the matched call, with the seed drawn when `seed` was not
#'     given, so that [update()] repeats the fit.}
#'   \item{`method`}{`"dirichlet"`, `"metropolis"` or `"marginal"`.}
#'   \item{`y`}{the data, as a double vector.}
#'   \item{`k`}{the number of components.}
#'   \item{`mu_init`}{the prior centres of the means, on the data's scale.}
#'   \item{`settings`}{a list: `n_iter` (per chain, for a fit by target the
#'     iterations run), `burnin`, `proposal_sd`
#'     (data's scale), `alpha` (`NA` for `"metropolis"`), `seed`, `scale`
#'     (the rule name or the number given), `unit` and `center`, the divisor
#'     and shift applied to the data before the fit (1 and 0 for `"none"`),
#'     `chains` and `thin`; for `"marginal"` also `prior`, and
#'     `proposal_sd` is `NA`.}
#'   \item{`groups`}{integer vector: the assigned component of each
#'     observation.}
#'   \item{`probs`}{n x k matrix of assignment probabilities averaged over
#'     the kept iterations.}
#'   \item{`confidence`}{each observation's largest assignment probability.}
#'   \item{`components`}{a data frame with one row per component, on the
#'     data's scale: `component`, `n` (observations assigned), `weight`,
#'     `mean`, `sd`, `group_mean`, `min`, `max`, `mode`, `acceptance` and
#'     `empty`. For `"dirichlet"`, `weight`, `mean` and `sd` are posterior
#'     means (the weights' as described for that sampler) and `acceptance`
#'     is `NA`. For `"metropolis"`, `weight` is the
#'     average assignment probability, `mean` the mean of the assigned
#'     observations, `sd` is `NA` and `acceptance` the component's acceptance
#'     rate of mean proposals. `group_mean`, `min`, `max` and `mode`
#'     describe the observations assigned to the component (`NA` if there
#'     are none). A component to which no observation is assigned is marked
#'     `empty`: its estimates rest on little or no data and may mostly
#'     reflect the prior.}
#'   \item{`chains`}{a list: `seed` and `shuffle_seed` (each chain's seeds),
#'     `start` (row c: chain c's starting means, on the data's scale),
#'     `done` (iterations each chain ran), `reorderings` (label switches
#'     within each chain), `permutation` (row c: the components of chain c
#'     that stand for pooled components 1..k) and `state` (the chains'
#'     exported states, from which [continue_fit()] goes on; each holds
#'     the chain's labels (a marginal chain: its current draw and its
#'     adapted proposal), its n x k summed probabilities and its records,
#'     so they take several times the memory of the data).}
#'   \item{`interrupted`}{`TRUE` if the fit was interrupted.}
#'   \item{`target`}{for a fit by target, a list: `reached` (`TRUE` or
#'     `FALSE`; `NA` while undecided, in an interrupted fit), `stopped`
#'     (`"target"`, `"max_iter"` or `"max_time"`), `rhat_limit` and
#'     `ess_limit`, `max_iter`, `max_time`, `checks` (the stretches run),
#'     and what the last check found: `iterations` per chain, the largest
#'     `rhat`, the smallest bulk or tail `ess` and its `ess_variable`.
#'     `NULL` for a fit of given `n_iter`.}
#'   \item{`draws`}{the recorded draws, an iterations x chains x variables
#'     array on the data's scale (see [as_draws_array.vantorel_fit()]).}
#'   \item{`pointwise`}{per observation, over all recorded draws: `draws`,
#'     `log_mean_density`, `mean_log_density` and `var_log_density` of the
#'     mixture density at the observation (data's scale), from which WAIC
#'     is computed.}
#'   \item{`diagnostics`}{the diagnostics described in
#'     [summary.vantorel_fit()].}
#'   \item{`timing`}{elapsed seconds of sampling, threads and iterations
#'     per chunk.}
#'   }
#'
#' @seealso [summary.vantorel_fit()], [predict.vantorel_fit()],
#'   [plot.vantorel_fit()], [continue_fit()], [as_draws_array.vantorel_fit()].
#' @export
#' @examples
#' set.seed(1)
#' fit <- fit_mixture(faithful$eruptions, k = 2, n_iter = 1000, cores = 2)
#' fit
#' summary(fit)    # with R-hat and ESS of every parameter
#' coef(fit)
#' table(fitted(fit))
#' predict(fit, newdata = c(2, 3, 4.5))
#' plot(fit, type = "trace")
#'
#' # With `n_iter` left out, the chains run until R-hat and ESS reach their
#' # limits:
#' by_target <- fit_mixture(faithful$eruptions, k = 2, cores = 2)
#' by_target$target$iterations
#'
#' # The same seed gives the same fit:
#' again <- fit_mixture(faithful$eruptions, k = 2, n_iter = 1000,
#'                      seed = fit$settings$seed, cores = 1)
#' identical(coef(again), coef(fit))
#'
#' # The same data in other units give the same grouping:
#' fit_min <- fit_mixture(60 * faithful$eruptions, k = 2, n_iter = 1000,
#'                        cores = 2)
#' table(fitted(fit), fitted(fit_min))
#'
#' # The unit of the priors, by rule or as given:
#' fit$settings$unit
#' fit_sd <- fit_mixture(faithful$eruptions, k = 2, n_iter = 600, scale = "sd")
#' fit_half <- fit_mixture(faithful$eruptions, k = 2, n_iter = 600, scale = 0.5)
#'
#' # Chains started from given means; the priors stay centred on the best
#' # EM mode:
#' from <- fit_mixture(faithful$eruptions, k = 2, start = c(3, 4),
#'                     n_iter = 600, cores = 2)
#' from$chains$start
#'
#' # The Metropolis-Hastings sampler, with chosen prior centres:
#' mh <- fit_mixture(faithful$eruptions, mu_init = c(2, 4.5),
#'                   method = "metropolis", n_iter = 1000, cores = 2)
#' summary(mh)
#' mh$diagnostics$penalty_moved  # the share of observations its penalty moves
#'
#' # The marginal sampler (labels summed out), and a wider prior of the means:
#' mg <- fit_mixture(faithful$eruptions, k = 2, method = "marginal",
#'                   n_iter = 1000, cores = 2,
#'                   prior = mixture_prior(mean_sd = 2))
#' prior_summary(mg)
fit_mixture <- function(y, k = NULL, mu_init = NULL,
                        method = NULL,
                        n_iter = NULL, burnin = NULL, proposal_sd = NULL,
                        alpha = 1, seed = NULL, scale = "within",
                        standardize = NULL, chains = 4, cores = NULL,
                        thin = NULL, start = "em", max_iter = NULL,
                        max_time = Inf, prior = NULL) {
  call <- match.call()
  # Every argument is checked before the compiled sampler runs.
  check_present(missing(y), "y")
  y <- check_data(y)
  components <- check_components(k, mu_init, y)
  k <- components$k
  n <- as.double(length(y))
  method <- if (is.null(method)) {
    default_method(n, prior_given = !is.null(prior),
                   proposal_given = !is.null(proposal_sd))
  } else {
    check_choice(method, "method", c("dirichlet", "metropolis", "marginal"))
  }
  prior <- check_prior(prior, method, k)
  # Keeps k * n_iter within the samplers' 32-bit counters and k * 3 * kept
  # iterations within the size of one Armadillo cube.
  iter_bound <- floor(1431655765 / k)
  by_target <- is.null(n_iter)
  target <- NULL
  if (by_target) {
    first <- default_chain_iterations(n, k, method)
    max_iter <- if (is.null(max_iter)) {
      as.integer(min(default_max_iterations(first), iter_bound))
    } else {
      check_whole(max_iter, "max_iter", 2, iter_bound, sprintf(
        "a whole number from 2 to %.0f (with k = %d)", iter_bound, k))
    }
    max_time <- check_seconds(max_time, "max_time")
    # The first stretch: the default fixed length (within the bound), with
    # its warm-up; a warm-up given is followed by the kept iterations of
    # the default length.
    if (is.null(burnin)) {
      n_iter <- as.integer(min(first, max_iter))
      burnin <- n_iter %/% 4L
    } else {
      burnin <- check_whole(burnin, "burnin", 0, max_iter - 1, sprintf(
        "a whole number from 0 to %d (`max_iter` - 1)", max_iter - 1L))
      n_iter <- as.integer(min(max_iter, burnin + first - first %/% 4L))
    }
    target <- new_target(max_iter, max_time)
  } else {
    if (!is.null(max_iter) || !missing(max_time)) {
      vantorel_abort(paste(
        "Give `n_iter` or a bound on a fit by target (`max_iter`, `max_time`),",
        "not both: with `n_iter` the chains run exactly that long."), "value",
        environment())
    }
    n_iter <- check_whole(n_iter, "n_iter", 1, iter_bound, sprintf(
      "a whole number from 1 to %.0f (with k = %d)", iter_bound, k))
    burnin <- if (is.null(burnin)) {
      n_iter %/% 4L
    } else {
      check_whole(burnin, "burnin", 0, n_iter - 1, sprintf(
        "a whole number from 0 to %d (`n_iter` - 1)", n_iter - 1L))
    }
  }
  scale <- check_scale(scale, standardize, !missing(scale),
                       !is.null(standardize))
  standardising <- !identical(scale, "none")
  check_spread(data_spread(y), n, standardising)
  spread <- data_spread(y)
  start <- check_start(start, k)
  chains <- check_whole(chains, "chains", 1, 64, "a whole number from 1 to 64")
  cores <- check_cores(cores, chains)
  # The seed is drawn before the start rule, which draws from it; a call
  # refused after that puts R's random stream back as it was.
  saved_random <- random_state()
  refused <- TRUE
  on.exit(if (refused) restore_random_state(saved_random))
  if (is.null(seed)) {
    seed <- sample.int(.Machine$integer.max, 1L)
    # Kept in the call, in its place among the arguments, so that
    # update(fit) repeats the fit and stores the same call.
    call$seed <- seed
    call <- match.call(fit_mixture, call)
  } else {
    seed <- check_seed(seed)
  }
  mu_init <- components$mu_init
  drawn <- start_draws(seed, k, identical(start, "em") || is.null(mu_init), y,
                       cores)
  mode <- drawn$mode
  if (is.null(mu_init)) {
    mu_init <- mode$means
  }
  unit <- prior_unit(y, mu_init, scale, spread)
  center <- if (standardising) mean(y) else 0
  proposal_sd <- if (is.null(proposal_sd)) {
    2 * min(spread / sqrt(n * k), unit)
  } else {
    check_positive(proposal_sd, "proposal_sd")
  }
  alpha <- check_positive(alpha, "alpha")
  thin <- if (is.null(thin)) {
    # A fit by target thins for the longest chains it may run, so that its
    # draws, and the cost of each check on them, stay bounded as it goes on.
    default_thin((if (by_target) max_iter else n_iter) - burnin, n, k, method)
  } else {
    check_whole(thin, "thin", 1, max(1L, n_iter - burnin), sprintf(
      "a whole number from 1 to %d (the kept iterations)", max(1L, n_iter - burnin)))
  }

  y_fit <- (y - center) / unit
  if (!all(is.finite(y_fit))) {
    vantorel_abort(sprintf(paste(
      "`scale` = %s is too small for `y`: the data divided by it overflow.",
      "Give a larger unit."), format(unit)), "value", environment())
  }
  mu_fit <- check_standardised(mu_init, (mu_init - center) / unit, "mu_init")
  proposal_fit <- check_standardised(proposal_sd, proposal_sd / unit,
                                     "proposal_sd", positive = TRUE)
  starts <- chain_starts(start, mu_init, mode, drawn$offsets, chains)
  start_fit <- check_standardised(starts, (starts - center) / unit, "start")

  settings <- list(
    n_iter = n_iter, burnin = burnin,
    proposal_sd = if (method == "marginal") NA_real_ else proposal_sd,
    alpha = if (method == "metropolis") NA_real_ else alpha,
    seed = seed, scale = scale, unit = unit, center = center,
    chains = chains, thin = thin
  )
  seeds <- chain_seeds(seed, chains)
  handles <- if (method == "marginal") {
    settings$prior <- prior
    centres <- if (is.null(prior$mean_centres)) mu_fit else
      check_standardised(prior$mean_centres, (prior$mean_centres - center) / unit,
                         "prior$mean_centres")
    new_marginal_chains(y_fit, centres, n_iter, burnin, prior, seeds, thin,
                        starts = lapply(seq_len(chains), function(i) start_fit[i, ]))
  } else {
    new_chains(y_fit, mu_fit, method, n_iter, burnin, proposal_fit,
               settings$alpha, seeds, thin, start_fit)
  }
  refused <- FALSE
  run_fit(call, method, y, mu_init, settings, handles, seeds, cores, starts,
          target)
}

# The sampler a fit uses unless told: the Dirichlet sampler on small data,
# where it is as fast as the marginal one and has no slow worst case on
# several modes; the marginal sampler from 5,000 observations on, where
# label-by-label chains on overlapping groups slow down with n and its own
# do not (vignettes/default-study/default-study.csv).  An argument only one
# kind of sampler uses picks it: a prior only the marginal sampler takes,
# a proposal scale only the label samplers use.
default_method <- function(n, prior_given = FALSE, proposal_given = FALSE) {
  if (prior_given) return("marginal")
  if (proposal_given) return("dirichlet")
  if (n < 5000) "dirichlet" else "marginal"
}

# 2000 iterations, fewer (down to 500) when n * k is large: a sweep costs
# time proportional to n * k.  This was the length of the single chain a fit
# used to run; see default_chain_iterations().
default_iterations <- function(n, k) {
  budget <- floor(3e8 / (as.double(n) * k) / 100) * 100
  as.integer(max(500, min(2000, budget)))
}

# Iterations per chain.  From n * k = 20,000 on (n = 10^4 with k = 2),
# half the single chain of default_iterations(): 1000, down to 250 for very
# large data, so that four chains on two cores take about the time that one
# chain of default_iterations() took, and keep twice as many draws.  Smaller
# data, whose chains cost little, get longer chains (up to 4000 iterations,
# each chain costing about 0.2 s at 10 ns per observation, component and
# iteration), so that R-hat and the effective sample sizes are judged on
# enough draws.  The default does not depend on the number of chains or of
# cores, so that a seed fixes the fit on any machine.
default_chain_iterations <- function(n, k, method = "dirichlet") {
  short <- default_iterations(n, k) %/% 2L
  cheap <- floor(2e7 / (as.double(n) * k) / 100) * 100
  first <- max(short, min(4000, cheap))
  if (method == "marginal") {
    # The marginal chain's draws are nearly independent at large n: from
    # n = 10^4 on, about 0.35 effective draws (bulk) and 0.2 (tail) per
    # kept iteration, so 600 kept iterations in each of 4 chains reach ESS
    # 400 and R-hat 1.01 at the first check (measured: 375 kept reach the
    # bulk ESS but not the tail ESS or R-hat of the log-likelihood).  The
    # shorter stretches above, made for label samplers whose draws are far
    # more correlated, would cost two or three more stretches and checks.
    first <- max(first, 800)
  }
  as.integer(first)
}

# Recording a draw costs about as much as an iteration (the log-likelihood
# and the per-observation densities for WAIC are computed at every
# observation), so every kept iteration is recorded only for small data
# (n * k below 20,000, where chains are long and cheap), and every 4th
# beyond; at n = 10^4 this costs under a tenth of the sampling and hardly
# lowers the effective sample sizes, the draws being autocorrelated over
# many iterations there.  At most about 5000 draws are kept per chain.
default_thin <- function(kept, n, k, method = "dirichlet") {
  # A marginal chain's log-likelihood and log densities come out of the
  # pass its move makes anyway, so a recorded draw costs only the WAIC
  # sums (one exp per observation, a third of a pass at k = 3); and its
  # draws, nearly independent, lose effective size when thinned, so it
  # keeps up to 10,000 per chain (every kept iteration of its default
  # bound on the iterations at large n).
  marginal <- method == "marginal"
  least <- if (as.double(n) * k < 2e4 || marginal) 1 else 4
  as.integer(max(least, ceiling(kept / if (marginal) 1e4 else 5000)))
}

# Whether the sampler draws the weights, means and sds (and so reports
# their posterior means), rather than setting them from the labels as the
# Metropolis-Hastings sampler does.
draws_parameters <- function(method) {
  method != "metropolis"
}

# Builds the fit object from the pooled chains (pool_chains()): the pooled
# probabilities, the hard assignment and each observation's confidence, and
# one row per component on the data's scale.
new_fit <- function(call, method, y, mu_init, settings, pooled) {
  k <- length(mu_init)
  center <- settings$center
  unit <- settings$unit
  groups <- pooled$groups
  each <- pooled$chains
  if (draws_parameters(method)) {
    weight <- chain_average(each$weight)
    comp_mean <- chain_average(each$mean) * unit + center
    comp_sd <- chain_average(each$sd) * unit
    acceptance <- rep(NA_real_, k)
  } else {
    weight <- colMeans(pooled$probs)
    comp_mean <- groups$mean
    comp_sd <- rep(NA_real_, k)
    acceptance <- chain_average(each$acceptance)
  }
  components <- data.frame(
    component = seq_len(k), n = groups$count, weight = weight,
    mean = comp_mean, sd = comp_sd, group_mean = groups$mean,
    min = groups$min, max = groups$max, mode = groups$mode,
    acceptance = acceptance, empty = groups$count == 0L
  )

  structure(
    list(
      call = call, method = method, y = y, k = k, mu_init = mu_init,
      settings = settings, groups = groups$group, probs = pooled$probs,
      confidence = groups$confidence, components = components
    ),
    class = "vantorel_fit"
  )
}
