// A hidden window gets no animation frames, so the page shows its window as soon as it runs.
if (window.__core) window.__core.invoke('window.show').catch(() => {});
