#!/usr/bin/env bash
# Where R CMD check --as-cran may read CRAN's package database. --as-cran
# always runs the check for orphaned dependencies, which reads the database
# (R_CRAN_WEB/web/packages/packages.rds) whenever a dependency or suggested
# package is not installed, and halts the whole check when the registry
# does not serve it. Prints nothing when the database can be read within 30
# seconds; otherwise writes a stand-in under DIR that lists the packages
# DESCRIPTION names but this machine lacks, their maintainer unknown (so
# none is reported orphaned: that could not be known), and prints its
# file:// address for R_CRAN_WEB. Usage: tools/cran-web.sh DIR DESCRIPTION
set -euo pipefail
dir=$1 description=$2
R=${R:-R}
if timeout 30 "$R" --vanilla --slave -e 'invisible(tools::CRAN_package_db())' >/dev/null 2>&1; then
  exit 0
fi
mkdir -p "$dir/web/packages"
"$R" --vanilla --slave -e '
  args <- commandArgs(TRUE)
  fields <- read.dcf(args[2], fields = c("Depends", "Imports", "LinkingTo", "Suggests", "Enhances"))
  named <- trimws(sub("[(].*", "", unlist(strsplit(fields[!is.na(fields)], ","))))
  missing <- setdiff(named[nzchar(named)], c("R", rownames(utils::installed.packages())))
  db <- data.frame(Package = missing,
                   Maintainer = rep("unknown: CRAN package database not readable", length(missing)))
  saveRDS(db, args[1])' --args "$dir/web/packages/packages.rds" "$description"
echo "CRAN's package database cannot be read: the orphaned-dependency check reads a stand-in ($dir) listing $("$R" --vanilla --slave -e 'cat(nrow(readRDS(commandArgs(TRUE)[1])))' --args "$dir/web/packages/packages.rds") missing package(s) of unknown maintainer" >&2
echo "file://$(cd "$dir" && pwd)"
