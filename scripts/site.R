# Builds the pkgdown site into build/site/ from the installed package (run
# by `make site`, with R_LIBS pointing at .lib): examples and the vignette
# run against that installation, and nothing is fetched from the network.
pkg <- pkgdown::as_pkgdown(".")

# pkgdown stops when a help topic is in no section of the reference index
# or an entry names no topic, and topics come and go: entries that select
# nothing (a selector matching no topic, a topic renamed) are dropped, then
# sections left empty, and topics no section selects go to a last section,
# so the index is complete whatever topics the package has.
entry_topics <- function(entry) {
  tryCatch(
    pkgdown:::section_topics(entry, pkg$topics, pkg$src_path)$name,
    error = function(e) {
      message("_pkgdown.yml: '", entry, "' names no help topic; left out")
      character()
    })
}
reference <- list()
selected <- character()
for (section in pkg$meta$reference) {
  if (!is.null(section$contents)) {
    names <- lapply(section$contents, entry_topics)
    section$contents <- unlist(section$contents[lengths(names) > 0])
    if (length(section$contents) == 0) next
    selected <- c(selected, unlist(names))
  }
  reference <- c(reference, list(section))
}
public <- pkg$topics$name[!pkg$topics$internal]
unplaced <- setdiff(public, selected)
if (length(unplaced) > 0) {
  message("Topics in no section of _pkgdown.yml, listed under 'Other topics': ",
    paste(unplaced, collapse = ", "))
  reference <- c(reference, list(list(title = "Other topics",
    contents = unplaced)))
}

pkg$meta$reference <- reference  # an override would be merged by name

unlink(pkg$dst_path, recursive = TRUE)
pkgdown::build_site(pkg, preview = FALSE, new_process = FALSE, install = FALSE)

# Markdown files of the repository that README.md links to (pkgdown makes
# the links point at .html) become pages of the site.
readme <- paste(readLines("README.md", warn = FALSE), collapse = "\n")
linked <- regmatches(readme, gregexpr("\\]\\([^)#:]+\\.md\\)", readme))[[1]]
for (md in unique(gsub("^\\]\\(|\\)$", "", linked))) {
  if (!file.exists(md)) next
  dir.create(file.path(pkg$dst_path, dirname(md)), showWarnings = FALSE,
    recursive = TRUE)
  body <- pkgdown:::markdown_body(file.path(pkg$src_path, md),
    strip_header = TRUE)
  pkgdown:::render_page(pkg, "title-body", path = sub("\\.md$", ".html", md),
    data = list(pagetitle = attr(body, "title"), body = body, filename = md))
}

# pkgdown 2.0.7 gives every page but the home page a logo even when the
# package has none: an image with an empty address, which loads the page
# again.
for (page in list.files(pkg$dst_path, "\\.html$", recursive = TRUE,
  full.names = TRUE)) {
  html <- readLines(page, warn = FALSE)
  writeLines(gsub('<img src="" class="logo" alt="">', "", html, fixed = TRUE),
    page)
}

# KaTeX for the math of the help pages, from Debian's libjs-katex (the
# template's MathJax would come from a CDN).
katex <- "/usr/share/javascript/katex"
dest <- file.path(pkg$dst_path, "katex")
dir.create(file.path(dest, "contrib"), recursive = TRUE)
stopifnot(
  file.copy(file.path(katex, c("katex.min.js", "katex.min.css")), dest),
  file.copy(file.path(katex, "contrib", "auto-render.js"),
    file.path(dest, "contrib")),
  file.copy(file.path(katex, "fonts"), dest, recursive = TRUE)
)
