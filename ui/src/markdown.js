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
    if (node.tagName === "A" && node.getAttribute("href")) node.setAttribute("rel", "noopener noreferrer");
  });
}

export function renderMarkdown(text) {
  installHooks();
  const html = marked.parse(String(text ?? ""), { async: false });
  return DOMPurify.sanitize(html, { ALLOWED_TAGS, ALLOWED_ATTR: [...ALLOWED_ATTR, "rel"] });
}
