# Random addition + SPR parsimony search of the R package phangorn on one
# alignment, for comparison with Kestrow: reads the relaxed PHYLIP file,
# then times random.addition() followed by optim.parsimony() with SPR
# rearrangements (Fitch parsimony, all sites). Reading the file is not timed.
#   usage: Rscript bench/phangorn_search.R ALIGNMENT SEED
# Prints "search_seconds S length L", L being phangorn's parsimony score of
# the tree it found.
suppressMessages(library(phangorn))
args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 2) stop("usage: Rscript phangorn_search.R ALIGNMENT SEED")
set.seed(as.integer(args[2]))
data <- read.phyDat(args[1], format = "phylip", type = "DNA")
began <- proc.time()[["elapsed"]]
start <- random.addition(data, method = "fitch")
tree <- optim.parsimony(start, data, method = "fitch", rearrangements = "SPR", trace = 0)
seconds <- proc.time()[["elapsed"]] - began
cat(sprintf("search_seconds %.3f length %d\n", seconds, as.integer(parsimony(tree, data))))
