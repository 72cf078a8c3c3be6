// Assistant text → sanitised HTML. Only what this Markdown dialect produces survives;
// everything else (scripts, handlers, styles, frames, forms) is dropped.
import { Marked } from "marked";
import DOMPurify from "dompurify";

const marked = new Marked({ gfm: true, breaks: true });

const ALLOWED_TAGS = [
  "p", "br", "em", "strong", "del", "code", "pre", "blockquote", "ul", "ol", "li",
  "h1", "h2", "h3", "h4", "h5", "h6", "hr", "table", "thead", "tbody", "tr", "th", "td",
  "a", "img", "input",
];
const ALLOWED_ATTR = ["href", "title", "src", "alt", "class", "type", "checked", "disabled", "start", "align"];

let hooked = false;

function installHooks() {
  if (hooked) return;
  hooked = true;
  // The only input Markdown makes is a task-list box: keep it, disabled; drop any other.
  DOMPurify.addHook("uponSanitizeElement", (node, data) => {
    if (data.tagName === "input" && (node.getAttribute("type") || "").toLowerCase() !== "checkbox") {
      node.parentNode?.removeChild(node);
    }
  });
  DOMPurify.addHook("afterSanitizeAttributes", (node) => {
    if (node.tagName === "INPUT") node.setAttribute("disabled", "");
    // A link never takes the chat page away: web links open in a new browser window (the
    // desktop window hands them to the user's browser), anything else is plain text.
    if (node.tagName === "A") {
      const href = (node.getAttribute("href") || "").trim();
      if (/^https?:\/\//i.test(href)) {
        node.setAttribute("target", "_blank");
        node.setAttribute("rel", "noopener noreferrer");
      } else {
        node.removeAttribute("href");
      }
    }
  });
}

export function renderMarkdown(text) {
  installHooks();
  const html = marked.parse(String(text ?? ""), { async: false });
  return DOMPurify.sanitize(html, { ALLOWED_TAGS, ALLOWED_ATTR: [...ALLOWED_ATTR, "rel", "target"] });
}
