// Starts the clipboard write at once: the window allows it only inside the user's click,
// so it must begin before any await. The returned promise settles with the write.
export function copyText(text: string): Promise<void> {
  try {
    return navigator.clipboard.writeText(text);
  } catch (failure) {
    return Promise.reject(failure);
  }
}
