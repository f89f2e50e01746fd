#' The number of threads used by default
#'
#' Every function of the package that takes `threads` uses
#' `default_threads()` when it is not given. Results do not depend on the
#' number of threads (they are the same, bit for bit, on any number), so
#' this changes only how long a call takes.
#'
#' In order:
#' * the option `TARVO.threads` when it is set (`options(TARVO.threads =
#'   4)` for a session);
#' * 1 inside a worker of a future or of the parallel package (a forked
#'   child, a socket worker, or a process whose `mc.cores` option is 1, as
#'   future sets it in its workers), so that parts solved with `chunks` do
#'   not each start as many threads as the machine has;
#' * otherwise the CPUs this process may run on: its affinity mask and its
#'   control group's CPU quota where the system reports them (Linux), else
#'   [parallel::detectCores()]; capped by the environment variables
#'   `OMP_THREAD_LIMIT` and `OMP_NUM_THREADS` when they hold a whole number,
#'   and at 2 when `_R_CHECK_LIMIT_CORES_` is set (as `R CMD check
#'   --as-cran` sets it).
#'
#' The count is worked out here, in R, and passed to every native call; the
#' native code reads no environment variable about threads.
#'
#' @return A whole number, at least 1.
#' @examples
#' default_threads()
#' @export
default_threads <- function() {
  set <- getOption("TARVO.threads")
  if (!is.null(set)) return(as_threads(set))
  if (in_parallel_worker()) return(1L)
  n <- available_cpus()
  for (name in c("OMP_THREAD_LIMIT", "OMP_NUM_THREADS")) {
    cap <- leading_count(Sys.getenv(name))
    if (!is.na(cap)) n <- min(n, cap)
  }
  limit <- Sys.getenv("_R_CHECK_LIMIT_CORES_")
  if (nzchar(limit) && !identical(tolower(limit), "false")) n <- min(n, 2L)
  max(1L, as.integer(n))
}

# The process that loaded the package: a different process id later means
# a forked child (parallel::mclapply(), future's multicore plan).
load_pid <- new.env(parent = emptyenv())

in_parallel_worker <- function() {
  if (!is.null(load_pid$pid) && Sys.getpid() != load_pid$pid) return(TRUE)
  if (identical(suppressWarnings(as.integer(getOption("mc.cores"))), 1L)) return(TRUE)
  any(grepl("(work|slave)RSOCK", commandArgs()))
}

# The first whole number >= 1 of a setting such as "4" or "4,2" (OpenMP's
# list for nested levels), or NA.
leading_count <- function(value) {
  first <- trimws(strsplit(value, ",", fixed = TRUE)[[1]][1])
  if (is.na(first) || !grepl("^[0-9]+$", first)) return(NA_integer_)
  n <- suppressWarnings(as.integer(first))
  if (is.na(n) || n < 1L) NA_integer_ else n
}

# The CPUs this process may use: the smaller of its affinity mask and its
# control group's quota (both read from Linux's /proc and /sys), else the
# machine's count.
available_cpus <- function() {
  counts <- c(affinity_cpus(), cgroup_cpus())
  counts <- counts[!is.na(counts) & counts >= 1]
  if (length(counts)) return(as.integer(min(counts)))
  n <- suppressWarnings(parallel::detectCores(logical = TRUE))
  if (is.na(n) || n < 1L) 1L else as.integer(n)
}

read_lines_quietly <- function(path) {
  if (!file.exists(path)) return(character(0))
  tryCatch(readLines(path, warn = FALSE), error = function(e) character(0))
}

# "Cpus_allowed_list:\t0-3,8" counts 5.
affinity_cpus <- function() {
  line <- grep("^Cpus_allowed_list:", read_lines_quietly("/proc/self/status"), value = TRUE)
  if (length(line) != 1L) return(NA_integer_)
  ranges <- strsplit(trimws(sub("^[^:]*:", "", line)), ",", fixed = TRUE)[[1]]
  total <- 0L
  for (r in ranges) {
    ends <- suppressWarnings(as.integer(strsplit(r, "-", fixed = TRUE)[[1]]))
    if (!length(ends) || anyNA(ends)) return(NA_integer_)
    total <- total + if (length(ends) == 2L) ends[2] - ends[1] + 1L else 1L
  }
  total
}

# The CPU quota of the process's control group, rounded up: cgroup v2's
# cpu.max ("quota period", or "max" for none), else v1's cfs quota and
# period; NA when there is no quota.
cgroup_cpus <- function() {
  quota <- function(q, p) if (!is.na(q) && !is.na(p) && q > 0 && p > 0) ceiling(q / p) else NA
  groups <- read_lines_quietly("/proc/self/cgroup")
  v2 <- sub("^0::", "", grep("^0::", groups, value = TRUE))
  for (dir in unique(c(file.path("/sys/fs/cgroup", v2), "/sys/fs/cgroup"))) {
    line <- read_lines_quietly(file.path(dir, "cpu.max"))
    if (length(line)) {
      parts <- strsplit(trimws(line[1]), " +")[[1]]
      if (identical(parts[1], "max")) return(NA_integer_)
      return(quota(suppressWarnings(as.numeric(parts[1])), suppressWarnings(as.numeric(parts[2]))))
    }
  }
  q <- suppressWarnings(as.numeric(read_lines_quietly("/sys/fs/cgroup/cpu/cpu.cfs_quota_us")[1]))
  p <- suppressWarnings(as.numeric(read_lines_quietly("/sys/fs/cgroup/cpu/cpu.cfs_period_us")[1]))
  quota(q, p)
}
