/*
 * Holds the page scripts as JavaScript text and builds the call that sets the watermark. Each
 * script returns at once in a frame or where its window function already exists, so running one
 * twice adds no second set of listeners. The picker records errors from the moment it runs and
 * keeps the latest five, so a pick can report those from before picking began. Its mouse and key
 * listeners are on only while picking, in the capture phase, ahead of the page's handlers on the
 * element. A choice or Escape stops picking, then reports by navigating to a quarn-pick address.
 */
#include "src/desktop/preview_view/scripts.hpp"

#include "platform/json/json.hpp"

namespace preview_view::scripts {

namespace {

// Texts are cut at code-point boundaries: half a surrogate pair would reach the core as a lone surrogate.
constexpr std::string_view kPicker = R"JS((() => {
  if (window.top !== window || window.__quarnPick) return;
  const MAX_TEXT = 120;
  const MAX_ERRORS = 5;
  const MAX_ERROR_TEXT = 300;
  const PROOF = __PROOF__;
  const errors = [];
  const cut = (s, n) => {
    if (s.length <= n) return s;
    const last = s.charCodeAt(n - 1);
    return s.slice(0, last >= 0xd800 && last <= 0xdbff ? n - 1 : n);
  };
  const squeeze = (s) => String(s).replace(/\s+/g, ' ').trim();
  const describe = (v) => {
    if (v instanceof Error) return v.message;
    if (typeof v === 'string') return v;
    try {
      const j = JSON.stringify(v);
      if (j !== undefined) return j;
    } catch (e) {}
    try { return String(v); } catch (e) { return Object.prototype.toString.call(v); }
  };
  const note = (make) => {
    try {
      errors.push(cut(squeeze(make()), MAX_ERROR_TEXT));
      if (errors.length > MAX_ERRORS) errors.shift();
    } catch (e) {}
  };
  window.addEventListener('error', (e) => note(() => e.message || 'Script error'));
  window.addEventListener('unhandledrejection', (e) => note(() => 'Unhandled rejection: ' + describe(e.reason)));
  const originalError = console.error;
  console.error = function (...args) {
    note(() => args.map(describe).join(' '));
    return originalError.apply(this, args);
  };

  const partOf = (el) => {
    const tag = el.tagName.toLowerCase();
    if (el.id) return [tag + '#' + CSS.escape(el.id), true];
    let part = tag;
    for (const name of Array.from(el.classList).slice(0, 2)) part += '.' + CSS.escape(name);
    const parent = el.parentElement;
    if (parent) {
      const same = Array.from(parent.children).filter((c) => c.tagName === el.tagName);
      if (same.length > 1) part += ':nth-of-type(' + (same.indexOf(el) + 1) + ')';
    }
    return [part, false];
  };
  const selectorOf = (el) => {
    const parts = [];
    for (let n = el; n && n !== document.body && parts.length < 4; n = n.parentElement) {
      const [part, last] = partOf(n);
      parts.unshift(part);
      if (last) break;
    }
    return parts.join(' > ');
  };
  const textOf = (el) =>
    cut(squeeze(el.getAttribute('aria-label') || el.innerText || el.getAttribute('alt') || ''), MAX_TEXT);

  let picking = false;
  let box = null;
  const send = (message) => {
    window.location.href = 'quarn-pick://' + message + (message.includes('?') ? '&' : '?') + 'proof=' + PROOF;
  };
  const swallow = (e) => {
    e.preventDefault();
    e.stopPropagation();
  };
  const outline = (e) => {
    const el = e.target;
    if (!(el instanceof Element)) return;
    if (!box) {
      box = document.createElement('div');
      box.style.cssText = 'position:fixed;z-index:2147483647;pointer-events:none;border:2px solid #4f8cff;' +
        'background:rgba(79,140,255,.12);border-radius:3px';
    }
    if (!box.isConnected) document.documentElement.appendChild(box);
    const r = el.getBoundingClientRect();
    box.style.left = r.left + 'px';
    box.style.top = r.top + 'px';
    box.style.width = r.width + 'px';
    box.style.height = r.height + 'px';
    box.style.display = 'block';
  };
  const choose = (e) => {
    const el = e.target;
    if (!(el instanceof Element)) return;
    swallow(e);
    const picked = { selector: selectorOf(el), text: textOf(el), errors: errors.slice() };
    stop();
    send('element?d=' + encodeURIComponent(JSON.stringify(picked)));
  };
  const cancel = (e) => {
    if (e.key !== 'Escape') return;
    swallow(e);
    stop();
    send('ended');
  };
  const listeners = [['mousemove', outline], ['click', choose], ['keydown', cancel], ['pointerdown', swallow],
    ['mousedown', swallow], ['pointerup', swallow], ['mouseup', swallow]];
  const start = () => {
    picking = true;
    for (const [type, fn] of listeners) document.addEventListener(type, fn, true);
  };
  const stop = () => {
    picking = false;
    for (const [type, fn] of listeners) document.removeEventListener(type, fn, true);
    if (box) box.style.display = 'none';
  };
  window.__quarnPick = (on) => {
    if (on === picking) return;
    if (on) start(); else stop();
  };
})();
)JS";

// The observer keeps the overlay up: a node added or removed anywhere in the document runs attach,
// which appends the overlay only when it is disconnected. Appending is itself a change, so without
// that check the callback would keep triggering itself. At document start there may be no root
// element yet; attach then does nothing and a later mutation tries again. A new text removes the
// old overlay before replacing it, and null leaves none. The text is set as textContent, so markup
// in it shows as characters, and pointer-events:none lets clicks reach the page.
constexpr std::string_view kWatermark = R"JS((() => {
  if (window.top !== window || window.__quarnWatermark) return;
  const SVG = 'http://www.w3.org/2000/svg';
  let overlay = null;
  const make = (text) => {
    const el = (name, attributes) => {
      const node = document.createElementNS(SVG, name);
      for (const [k, v] of Object.entries(attributes)) node.setAttribute(k, v);
      return node;
    };
    const svg = el('svg', { 'aria-hidden': 'true' });
    svg.setAttribute('style', 'position:fixed;inset:0;width:100%;height:100%;pointer-events:none;' +
      'user-select:none;z-index:2147483647;opacity:0.1;color:#808080');
    const defs = el('defs', {});
    const pattern = el('pattern', { id: 'quarn-watermark', width: '420', height: '180',
      patternUnits: 'userSpaceOnUse', patternTransform: 'rotate(-20)' });
    const label = el('text', { x: '0', y: '90', fill: 'currentColor', 'font-size': '13',
      'font-family': 'sans-serif' });
    label.textContent = text;
    pattern.appendChild(label);
    defs.appendChild(pattern);
    svg.appendChild(defs);
    svg.appendChild(el('rect', { width: '100%', height: '100%', fill: 'url(#quarn-watermark)' }));
    return svg;
  };
  const attach = () => {
    const root = document.documentElement;
    if (overlay && root && !overlay.isConnected) root.appendChild(overlay);
  };
  window.__quarnWatermark = (text) => {
    if (overlay) overlay.remove();
    overlay = typeof text === 'string' && text !== '' ? make(text) : null;
    attach();
  };
  new MutationObserver(attach).observe(document, { childList: true, subtree: true });
})();
)JS";

}  // namespace

std::string picker(std::string_view proof) {
  std::string js(kPicker);
  // Dumping adds the quotes, so the placeholder becomes a whole string literal, as in const PROOF
  // = "abc";
  std::string literal = platform::json::dump(platform::json::Value(std::string(proof)));
  // 9 is the length of __PROOF__, which stands once in the script. Were it renamed there, find
  // would give npos and replace would throw std::out_of_range.
  js.replace(js.find("__PROOF__"), 9, literal);
  return js;
}

// This script has nothing to fill in, so the literal itself is returned; it lives as long as the
// program.
std::string_view watermark() { return kWatermark; }

// The optional call does nothing in a document where the watermark script hasn't defined its
// function, instead of throwing.
std::string show_watermark_call(const std::optional<std::string>& text) {
  // A bare null, since a quoted one would be drawn as the word.
  std::string literal = text ? platform::json::dump(platform::json::Value(*text)) : std::string("null");
  return "window.__quarnWatermark?.(" + literal + ")";
}

}  // namespace preview_view::scripts
