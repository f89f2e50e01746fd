#' The instruction set of the package's hot kernels
#'
#' The kernels the solvers and the image pass spend their time in (the
#' products of the dictionary with the signals, the products with Gram
#' columns, the per-atom updates of the pursuit and of the homotopy, the
#' image pass's rebuild and sums) are compiled for several instruction sets
#' in the same binary: `"plain"` (scalar loops), `"sse2"` (two doubles per
#' vector: SSE2, which every x86-64 processor has, or the baseline vector
#' unit of other processors), `"avx2"` (four, with fused multiply-add) and
#' `"avx512"` (eight; AVX-512F). Builds for Windows and for processors other
#' than x86-64 have the first two only. When the package is loaded it asks
#' the processor which it can run and takes the widest, so the package is as
#' fast as a build for the user's own processor without being built for it.
#'
#' Every path sums each entry in the same order, so results do not depend on
#' the thread count or the chunking on any path, and `"plain"` and `"sse2"`
#' give the same bits. `"avx2"` and `"avx512"` fuse each multiply with the
#' add that follows it (one rounding instead of two) in the products and
#' scaled sums, so their codes and images may differ from the other paths in
#' the last bits, and a choice of atoms that is a tie to rounding may then
#' go the other way.
#'
#' @section Choosing a path:
#' Set the environment variable `TARVO_SIMD` to `plain`, `sse2`, `avx2` or
#' `avx512` before the package is loaded (for example in `~/.Renviron`) to
#' ask for a path, say to compare results across machines; case and spaces
#' around the name do not matter (`AVX2` asks for `avx2`). A path the
#' processor cannot run, or a name that is none of these, is not taken: the
#' package then warns at load, saying which of the two it was, and keeps
#' the widest path it can run.
#'
#' @return A list: `path`, the path in use; `supported`, a named logical
#'   vector of the paths this processor and build can run; `requested`, the
#'   value of `TARVO_SIMD` at load (`""` when unset); `honoured`, whether
#'   that request was followed.
#' @examples
#' simd_info()$path
#' @export
simd_info <- function() .Call(`_TARVO_simdInfo`)

# Makes `path` the kernels' path until the next switch and returns the
# previous one; for the tests and benchmarks that compare the paths in one
# process. Call it between solver calls only.
simd_use <- function(path) {
  old <- simd_info()$path
  if (!isTRUE(.Call(`_TARVO_simdUse`, path)))
    fail(sprintf("the instruction-set path '%s' is not one %s", path, why_not_path(path)))
  invisible(old)
}

# Why a path name was not taken: not a name at all (the names listed, and
# how they may be spelled), or a path this processor cannot run.
why_not_path <- function(name) {
  supported <- simd_info()$supported
  runs <- paste(names(supported)[supported], collapse = ", ")
  if (tolower(trimws(name)) %in% names(supported))
    return(sprintf("this processor can run (it runs %s)", runs))
  sprintf("of the path names %s (case and spaces around the name do not matter)",
          paste(names(supported), collapse = ", "))
}

.onLoad <- function(libname, pkgname) {
  load_pid$pid <- Sys.getpid()
  info <- simd_info()
  if (!info$honoured)
    warning(sprintf("TARVO_SIMD asks for '%s', which is not one %s; using '%s'",
                    info$requested, why_not_path(info$requested), info$path),
            call. = FALSE)
}
