# Checks the site that scripts/site.R built (run by `make site`):
#
#   Rscript scripts/site-check.R [SITE] [SHOTS]
#
# In every page of SITE (default build/site): each local href and src names
# an existing file, no script, stylesheet, image or frame is loaded from
# another machine, local stylesheets' url()s resolve, and no example on a
# reference page ended in an R error.  Then headless Chromium opens the home
# page, the reference index, fit_mixture()'s page and the guide, saves a
# screenshot of each into SHOTS (default build/site-screenshots) and reports,
# from the rendered page, images that did not load, script errors, math
# left as TeX and any request not for a local file.  Exits 1 with one line per fault.
args <- commandArgs(trailingOnly = TRUE)
site <- normalizePath(if (length(args) >= 1) args[[1]] else "build/site",
  mustWork = TRUE)
shots <- if (length(args) >= 2) args[[2]] else "build/site-screenshots"
faults <- data.frame(page = character(), what = character())
fault <- function(page, ...) {
  page <- sub(paste0(site, "/"), "", page, fixed = TRUE)
  faults[nrow(faults) + 1, ] <<- c(page, paste0(...))
}

is_external <- function(url) grepl("^([a-zA-Z][a-zA-Z0-9+.-]*:|//)", url)
is_web <- function(url) grepl("^(https?:)?//", url, ignore.case = TRUE)
local_target <- function(page, url) {
  path <- utils::URLdecode(sub("[?#].*$", "", url))
  if (path == "") return(NA_character_)     # a link within the page
  file.path(dirname(page), path)
}

# Elements whose URL the browser loads as it shows the page; an <a> or a
# <link rel="canonical"> only points.
loaded <- paste("//script[@src]", "//img[@src]", "//iframe[@src]",
  "//source[@src]", "//video[@src]", "//audio[@src]", "//embed[@src]",
  "//link[@href][not(@rel='canonical' or @rel='alternate')]", sep = " | ")

check_page <- function(page) {
  html <- xml2::read_html(page)
  for (node in xml2::xml_find_all(html, loaded)) {
    url <- xml2::xml_attr(node, if (xml2::xml_has_attr(node, "src")) "src" else "href")
    if (is_web(url)) {
      fault(page, "<", xml2::xml_name(node), "> loads ", url,
        " from another machine")
    }
  }
  for (img in xml2::xml_find_all(html, "//img[not(@src) or @src='']")) {
    fault(page, "an image without a file: ", as.character(img))
  }
  urls <- c(xml2::xml_attr(xml2::xml_find_all(html, "//*[@href]"), "href"),
    xml2::xml_attr(xml2::xml_find_all(html, "//*[@src]"), "src"))
  for (url in unique(urls[!is_external(urls)])) {
    target <- local_target(page, url)
    if (!is.na(target) && !file.exists(target)) {
      fault(page, "broken local link ", url)
    }
  }
  # pkgdown shows an example's error as output of class r-err.
  if (basename(dirname(page)) == "reference") {
    for (err in xml2::xml_find_all(html, "//span[contains(@class, 'r-err')]")) {
      fault(page, "an example failed: ",
        substr(gsub("\\s+", " ", xml2::xml_text(err)), 1, 200))
    }
  }
}

check_stylesheet <- function(css) {
  text <- paste(readLines(css, warn = FALSE), collapse = "\n")
  urls <- regmatches(text, gregexpr("url\\(\\s*['\"]?[^)'\"]+", text))[[1]]
  for (url in sub("^url\\(\\s*['\"]?", "", urls)) {
    if (is_web(url)) fault(css, "url() from another machine: ", url)
    else if (!is_external(url) && !file.exists(local_target(css, url))) {
      fault(css, "missing url() file ", url)
    }
  }
}

pages <- list.files(site, "\\.html$", recursive = TRUE, full.names = TRUE)
for (page in pages) check_page(page)
for (css in list.files(site, "\\.css$", recursive = TRUE, full.names = TRUE)) {
  check_stylesheet(css)
}

# In the browser.  A copy of each page beside it (so that its relative links
# hold) carries a script that records script errors and, once the page has
# loaded, the images without pixels and every resource fetched not from a
# file; --dump-dom prints the DOM with that record.  A proxy on a closed port
# keeps any request that the checks above missed on this machine.
probe <- "<script>
window.siteCheckErrors = [];
window.addEventListener('error', function(e) {
  var t = e.target;
  window.siteCheckErrors.push(t && t !== window ?
    'could not load ' + (t.src || t.href) : e.message);
}, true);
window.addEventListener('load', function() { setTimeout(function() {
  var out = {errors: window.siteCheckErrors, images: [], requests: [],
    math: document.querySelectorAll('.katex-error').length +
      (/\\\\[(\\[]|\\$\\$/.test(document.querySelector('main').innerText) ? 1 : 0)};
  document.querySelectorAll('img').forEach(function(img) {
    if (!img.complete || img.naturalWidth === 0) out.images.push(img.getAttribute('src'));
  });
  performance.getEntriesByType('resource').forEach(function(r) {
    if (!/^(file|data|blob|about):/.test(r.name)) out.requests.push(r.name);
  });
  var pre = document.createElement('pre');
  pre.id = 'site-check-result';
  pre.textContent = JSON.stringify(out);
  document.body.appendChild(pre);
}, 1000); });
</script>"

chromium <- Sys.which(c("chromium", "chromium-browser", "google-chrome"))
chromium <- chromium[nzchar(chromium)][1]
if (is.na(chromium)) stop("no chromium found: bash scripts/install-deps.sh site")
run_chromium <- function(...) {
  # A profile of its own for each run: one still shutting down would take
  # over the next run that shared it.
  profile <- tempfile("site-check-chromium-")
  on.exit(unlink(profile, recursive = TRUE))
  # Ten seconds of the page's own time, and a minute of the clock at most.
  system2("timeout", shQuote(c("60", chromium, "--headless", "--no-sandbox",
    "--disable-gpu", "--no-first-run", "--hide-scrollbars",
    "--proxy-server=127.0.0.1:9", "--proxy-bypass-list=<-loopback>",
    paste0("--user-data-dir=", profile), "--virtual-time-budget=10000", ...)),
    stdout = TRUE, stderr = FALSE)
}

dir.create(shots, showWarnings = FALSE, recursive = TRUE)
checked <- c(home = "index.html", reference = "reference/index.html",
  fit_mixture = "reference/fit_mixture.html", guide = "articles/vantorel.html")
for (name in names(checked)) {
  page <- file.path(site, checked[[name]])
  if (!file.exists(page)) {
    fault(page, "missing")
    next
  }
  shot <- normalizePath(file.path(shots, paste0(name, ".png")), mustWork = FALSE)
  unlink(shot)
  run_chromium(paste0("--screenshot=", shot), "--window-size=1280,2000",
    paste0("file://", page))
  if (!file.exists(shot)) fault(page, "Chromium took no screenshot")

  copy <- file.path(dirname(page), paste0(".site-check-", basename(page)))
  html <- paste(readLines(page, warn = FALSE), collapse = "\n")
  writeLines(sub("<head>", paste0("<head>", probe), html, fixed = TRUE), copy)
  dom <- paste(run_chromium("--dump-dom", paste0("file://", copy)), collapse = "\n")
  unlink(copy)
  result <- regmatches(dom,
    regexpr("(?s)<pre id=\"site-check-result\">.*?</pre>", dom, perl = TRUE))
  if (length(result) == 0) {
    fault(page, "Chromium showed no rendered page (no result of the probe)")
    next
  }
  out <- xml2::xml_text(xml2::read_html(result))
  out <- jsonlite::fromJSON(out)
  for (e in out$errors) fault(page, "in Chromium: ", e)
  for (img in out$images) fault(page, "in Chromium: image not shown: ", img)
  if (out$math > 0) fault(page, "in Chromium: math left as TeX (KaTeX did not render it)")
  for (r in out$requests) fault(page, "in Chromium: request off the machine: ", r)
}
# A fault of the template shows on every page: one line for each fault,
# with the pages it is on.
if (nrow(faults) > 0) {
  lines <- vapply(split(faults$page, faults$what), function(on) {
    if (length(on) > 3) on <- c(on[1:3], sprintf("and %d more pages", length(on) - 3))
    paste(on, collapse = ", ")
  }, character(1))
  cat("Site check failed:", paste0(names(lines), " (", lines, ")"), sep = "\n  ")
  cat("\n")
  quit(status = 1)
}
cat(sprintf("Site check passed: %d pages, %d opened in Chromium (screenshots in %s)\n",
  length(pages), length(checked), shots))
