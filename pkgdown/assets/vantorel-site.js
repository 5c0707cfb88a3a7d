/* Replaces the template's pkgdown.js, whose libraries (bootstrap-toc,
 * headroom, clipboard.js, search) come from CDNs: this file needs only the
 * jQuery and Bootstrap that the site bundles.  It builds the "On this page"
 * list, lights its entry while scrolling, and renders the math with the
 * bundled KaTeX. */
(function($) {
  function headingId(h) {
    if (h.id) return h.id;
    var section = h.closest("section, div.section");
    return section && section.id ? section.id : null;
  }

  // The list of h2 and h3 headings in the page's main part, h3 nested.
  function buildToc(nav) {
    var top = $("<ul class='nav navbar-nav'></ul>");
    var current = null;
    $("main h2, main h3").each(function() {
      if (this.hasAttribute("data-toc-skip")) return;
      var id = headingId(this);
      if (!id) return;
      var text = $(this).attr("data-toc-text") || $(this).clone()
        .find("a.anchor").remove().end().text().trim();
      var item = $("<li></li>").append(
        $("<a class='nav-link'></a>").attr("href", "#" + id).text(text));
      if (this.tagName === "H3" && current) {
        var sub = current.children("ul");
        if (!sub.length) {
          sub = $("<ul class='nav navbar-nav'></ul>").appendTo(current);
        }
        sub.append(item);
      } else {
        top.append(item);
        current = item;
      }
    });
    nav.append(top);
  }

  $(function() {
    var nav = $("#toc");
    if (nav.length) {
      buildToc(nav);
      $("body").scrollspy({
        target: "#toc",
        offset: $("nav.navbar").outerHeight() + 1
      });
    }
    $('[data-bs-toggle="popover"]').popover({
      container: "body", html: true, trigger: "focus", placement: "top",
      sanitize: false
    });
    $('[data-bs-toggle="tooltip"]').tooltip();
    if (window.renderMathInElement) {
      renderMathInElement(document.body, {
        // pkgdown writes \eqn{} as \(...\) and \deqn{} as $$...$$.
        delimiters: [
          {left: "$$", right: "$$", display: true},
          {left: "\\[", right: "\\]", display: true},
          {left: "\\(", right: "\\)", display: false}
        ],
        throwOnError: false
      });
    }
  });
})(window.jQuery);
