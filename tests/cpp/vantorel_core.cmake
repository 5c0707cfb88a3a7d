# The compiled core as a static library, built exactly as inside R: the
# Armadillo headers shipped with RcppArmadillo, header-only with 32-bit
# words (see src/arma_config.h), and no fused multiply-add.  Shared by the
# unit tests and the benchmark.
if(NOT ARMA_INCLUDE_DIR)
  execute_process(
    COMMAND Rscript -e "cat(system.file('include', package = 'RcppArmadillo'))"
    OUTPUT_VARIABLE ARMA_INCLUDE_DIR)
endif()
if(NOT EXISTS "${ARMA_INCLUDE_DIR}/armadillo")
  message(FATAL_ERROR "RcppArmadillo's armadillo header not found")
endif()

set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
# The sources forbid contraction themselves (src/float_model.h); the flag is
# kept as R's build keeps it.  scripts/user-flags.sh turns it off to show
# that the sources alone are enough.
option(VANTOREL_FP_CONTRACT_OFF "Compile with -ffp-contract=off" ON)
if(VANTOREL_FP_CONTRACT_OFF)
  add_compile_options(-ffp-contract=off)
endif()
add_compile_options(-Wall)

set(VANTOREL_SRC ${CMAKE_CURRENT_LIST_DIR}/../../src)
add_library(vantorel_core STATIC
  ${VANTOREL_SRC}/exponential.cpp
  ${VANTOREL_SRC}/label_sweep_blocks.cpp
  ${VANTOREL_SRC}/label_sweep_draws.cpp
  ${VANTOREL_SRC}/label_sweeps.cpp
  ${VANTOREL_SRC}/label_sweeps_paired.cpp
  ${VANTOREL_SRC}/random.cpp
  ${VANTOREL_SRC}/sample_sd.cpp
  ${VANTOREL_SRC}/em_mixture.cpp
  ${VANTOREL_SRC}/sampler_setup.cpp
  ${VANTOREL_SRC}/chain.cpp
  ${VANTOREL_SRC}/chain_records.cpp
  ${VANTOREL_SRC}/chain_length.cpp
  ${VANTOREL_SRC}/chain_snapshot.cpp
  ${VANTOREL_SRC}/chain_state_checks.cpp
  ${VANTOREL_SRC}/chain_state_fields.cpp
  ${VANTOREL_SRC}/chain_threads.cpp
  ${VANTOREL_SRC}/chain_steps.cpp
  ${VANTOREL_SRC}/pooling.cpp
  ${VANTOREL_SRC}/summaries.cpp
  ${VANTOREL_SRC}/mixture_prior.cpp
  ${VANTOREL_SRC}/mixture_theta.cpp
  ${VANTOREL_SRC}/marginal_pass.cpp
  ${VANTOREL_SRC}/marginal_density.cpp
  ${VANTOREL_SRC}/small_dense.cpp
  ${VANTOREL_SRC}/marginal_mode.cpp
  ${VANTOREL_SRC}/marginal_chain.cpp
  ${VANTOREL_SRC}/samplers.cpp)
target_include_directories(vantorel_core PUBLIC ${VANTOREL_SRC})
target_include_directories(vantorel_core SYSTEM PUBLIC ${ARMA_INCLUDE_DIR})
find_package(Threads REQUIRED)
target_link_libraries(vantorel_core PUBLIC Threads::Threads)
# Code built on the core (the unit tests, the benchmark) instantiates its
# inline and template arithmetic too, so it is compiled under the same
# floating-point model: src/float_model.h ahead of everything else, as the
# core's own sources include it first.
target_compile_options(vantorel_core INTERFACE
  -include ${VANTOREL_SRC}/float_model.h)
