'use strict';
// Temporary page: shows whether the program answers until the full interface arrives.
async function poll() {
  const status = document.getElementById('status');
  try {
    const state = await (await fetch('/api/state')).json();
    status.textContent = (state.connected ? 'Подключено' : 'Не подключено') + ' · версия ' + state.version;
  } catch (e) {
    status.textContent = 'Нет связи с программой';
  }
}
poll();
setInterval(poll, 1000);
