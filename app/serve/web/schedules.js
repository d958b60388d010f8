// Saved reports and their schedules on the page of zkhost serve (/api/reports,
// /api/schedules): save the filled form under a name, open (the form filled in), run, rename,
// delete; schedules with their next run and the outcome of the latest occurrences, "run now".
// Names, folders and addresses come from people: every text is set as text, never as markup.
'use strict';

(() => {
  const $ = (id) => document.getElementById(id);
  const REFRESH_MS = 1500;

  const TEXTS = {
    'pt-BR': {
      saved: 'Relatórios salvos', name: 'Nome', shared: 'Compartilhar com todos os usuários',
      save: 'Salvar o formulário', none: 'Nenhum relatório salvo.', open: 'Abrir', run: 'Executar',
      rename: 'Renomear', ok: 'OK', remove: 'Excluir', confirm: 'Confirmar exclusão',
      sharedBy: 'compartilhado por {0}', sharedMine: 'compartilhado', savedDone: 'Salvo.',
      schedules: 'Agendamentos', report: 'Relatório', when: 'Quando', daily: 'Todo dia',
      weekly: 'Nos dias da semana', monthly: 'No dia do mês', day: 'Dia', time: 'Hora (HH:MM)',
      format: 'Formato', destination: 'Destino', folder: 'Pasta no servidor', folderHint: 'subpasta (vazio: a pasta de entregas)',
      emails: 'E-mail', emailsHint: 'endereços separados por vírgulas', add: 'Agendar', noSchedules: 'Nenhum agendamento.',
      next: 'Próxima execução', last: 'Últimas entregas', runNow: 'Executar agora',
      ruleDaily: 'Todo dia às {0}', ruleWeekly: '{0} às {1}', ruleMonthly: 'Dia {0} de cada mês às {1}',
      toFolder: 'Pasta {0}', toEmail: 'E-mail para {0}', waiting: 'Aguardando',
      done: 'Entregue', late: 'atrasada', manual: 'executada agora',
      retry: 'Falhou ({0}ª tentativa); nova tentativa em {1}', givenUp: 'Desistiu após {0} tentativas',
      never: 'Ainda não executado.', failed: 'O pedido falhou: {0}',
      days: ['dom', 'seg', 'ter', 'qua', 'qui', 'sex', 'sáb'], formatText: 'Texto',
    },
    en: {
      saved: 'Saved reports', name: 'Name', shared: 'Share with every user',
      save: 'Save the form', none: 'No saved report.', open: 'Open', run: 'Run',
      rename: 'Rename', ok: 'OK', remove: 'Delete', confirm: 'Confirm delete',
      sharedBy: 'shared by {0}', sharedMine: 'shared', savedDone: 'Saved.',
      schedules: 'Schedules', report: 'Report', when: 'When', daily: 'Every day',
      weekly: 'On weekdays', monthly: 'On day of the month', day: 'Day', time: 'Time (HH:MM)',
      format: 'Format', destination: 'Destination', folder: 'Folder on the server', folderHint: 'a subfolder (empty: the delivery folder)',
      emails: 'E-mail', emailsHint: 'addresses separated by commas', add: 'Schedule', noSchedules: 'No schedule.',
      next: 'Next run', last: 'Latest deliveries', runNow: 'Run now',
      ruleDaily: 'Every day at {0}', ruleWeekly: '{0} at {1}', ruleMonthly: 'Day {0} of each month at {1}',
      toFolder: 'Folder {0}', toEmail: 'E-mail to {0}', waiting: 'Waiting',
      done: 'Delivered', late: 'late', manual: 'run now',
      retry: 'Failed (attempt {0}); next try at {1}', givenUp: 'Given up after {0} attempts',
      never: 'Not run yet.', failed: 'The request failed: {0}',
      days: ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'], formatText: 'Text',
    },
  };
  const DAY_NAMES = ['sun', 'mon', 'tue', 'wed', 'thu', 'fri', 'sat'];
  let texts = TEXTS['pt-BR'];
  const tr = (key, ...args) => String(texts[key] || key)
    .replace(/\{(\d)\}/g, (m, i) => String(args[Number(i)]));

  let reports = [];
  let setup = {formats: [], folder: false, mail: false};
  let refreshTimer = null;

  // Elements are made as the form's are (texts always as text); used once the form is ready.
  const el = (...args) => window.zkForm.el(...args);

  async function api(path, body) {
    const options = body === undefined ? {} : {
      method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify(body),
    };
    const response = await fetch(path, options);
    const type = response.headers.get('Content-Type') || '';
    const data = type.startsWith('application/json') ? await response.json()
      : {error: (await response.text()).trim()};
    return {status: response.status, data};
  }

  function showError(id, data) {
    $(id).textContent = data ? (data.error || '') : '';
    $(id).hidden = !data;
  }

  // "2027-01-11 07:30" as the page's language writes it.
  function timeText(text) {
    const m = /^(\d{4})-(\d{2})-(\d{2}) (\d{2}:\d{2})$/.exec(text || '');
    if (!m || texts === TEXTS.en) return text || '';
    return `${m[3]}/${m[2]}/${m[1]} ${m[4]}`;
  }

  function ruleText(rule) {
    const parts = rule.split(' ');
    if (parts[0] === 'daily') return tr('ruleDaily', parts[1]);
    if (parts[0] === 'weekly') {
      const days = parts[1].split(',').map((d) => texts.days[DAY_NAMES.indexOf(d)] || d);
      return tr('ruleWeekly', days.join(', '), parts[2]);
    }
    if (parts[0] === 'monthly') return tr('ruleMonthly', parts[1], parts[2]);
    return rule;
  }

  function outcomeText(o) {
    let text;
    if (o.state === 'done') text = tr('done');
    else if (o.state === 'given-up') text = tr('givenUp', o.attempts);
    else if (o.attempts > 0) text = tr('retry', o.attempts, timeText(o.nextTry));
    else text = tr('waiting');
    const notes = [];
    if (o.late) notes.push(tr('late'));
    if (o.manual) notes.push(tr('manual'));
    return timeText(o.due) + ': ' + text + (notes.length ? ' (' + notes.join(', ') + ')' : '');
  }

  // ---- Saved reports ----

  function build() {
    const box = $('saved');
    box.textContent = '';
    const save = el('fieldset', {class: 'saved-save'}, el('legend', {text: tr('saved')}),
      el('label', {for: 'saved-name', text: tr('name')}),
      el('input', {id: 'saved-name', type: 'text', maxlength: '100', autocomplete: 'off'}),
      el('label', {class: 'check'}, el('input', {id: 'saved-shared', type: 'checkbox'}), el('span', {text: tr('shared')})),
      el('button', {type: 'button', id: 'saved-save', text: tr('save')}),
      el('div', {id: 'saved-error', class: 'error', role: 'alert', hidden: true}),
      el('ul', {id: 'saved-list', class: 'saved-list'}));
    const when = el('select', {id: 'sched-kind'},
      el('option', {value: 'daily', text: tr('daily')}),
      el('option', {value: 'weekly', text: tr('weekly')}),
      el('option', {value: 'monthly', text: tr('monthly')}));
    const days = el('div', {id: 'sched-days', class: 'days', hidden: true});
    texts.days.forEach((name, i) => {
      days.append(el('label', {class: 'check'},
        el('input', {type: 'checkbox', value: DAY_NAMES[i], 'data-day': DAY_NAMES[i]}), el('span', {text: name})));
    });
    const format = el('select', {id: 'sched-format'});
    for (const f of setup.formats) {
      format.append(el('option', {value: f, text: f === 'text' ? tr('formatText') : f.toUpperCase()}));
    }
    const destination = el('select', {id: 'sched-dest'});
    if (setup.folder) destination.append(el('option', {value: 'folder', text: tr('folder')}));
    if (setup.mail) destination.append(el('option', {value: 'emails', text: tr('emails')}));
    const schedule = el('fieldset', {class: 'saved-schedule'}, el('legend', {text: tr('schedules')}),
      el('label', {for: 'sched-report', text: tr('report')}), el('select', {id: 'sched-report'}),
      el('label', {for: 'sched-kind', text: tr('when')}), when, days,
      el('label', {for: 'sched-day', text: tr('day'), class: 'sched-day', hidden: true}),
      el('input', {id: 'sched-day', type: 'number', min: '1', max: '31', value: '1', class: 'sched-day', hidden: true}),
      el('label', {for: 'sched-time', text: tr('time')}),
      el('input', {id: 'sched-time', type: 'text', value: '07:30', inputmode: 'numeric', autocomplete: 'off'}),
      el('label', {for: 'sched-format', text: tr('format')}), format,
      el('label', {for: 'sched-dest', text: tr('destination')}), destination,
      el('input', {id: 'sched-target', type: 'text', autocomplete: 'off', 'aria-label': tr('destination')}),
      el('button', {type: 'button', id: 'sched-add', text: tr('add')}),
      el('div', {id: 'sched-error', class: 'error', role: 'alert', hidden: true}),
      el('ul', {id: 'sched-list', class: 'sched-list'}));
    box.append(save, schedule);
    // Enter in these fields acts on them, never runs the report's form around them.
    for (const input of box.querySelectorAll('input')) {
      input.addEventListener('keydown', (e) => { if (e.key === 'Enter') e.preventDefault(); });
    }
    when.addEventListener('change', () => {
      days.hidden = when.value !== 'weekly';
      for (const node of box.querySelectorAll('.sched-day')) node.hidden = when.value !== 'monthly';
    });
    const hint = () => { $('sched-target').placeholder = tr(destination.value === 'emails' ? 'emailsHint' : 'folderHint'); };
    destination.addEventListener('change', hint);
    hint();
    $('saved-save').addEventListener('click', saveForm);
    $('sched-add').addEventListener('click', addSchedule);
  }

  async function loadReports() {
    const {status, data} = await api('/api/reports');
    if (status !== 200) return status;
    reports = data.reports;
    setup = data;
    return status;
  }

  function showReports() {
    const list = $('saved-list');
    list.textContent = '';
    if (!reports.length) list.append(el('li', {class: 'placeholder', text: tr('none')}));
    for (const r of reports) {
      const item = el('li', {class: 'saved-item', 'data-id': String(r.id)});
      const name = el('span', {class: 'saved-name', text: r.name});
      item.append(name);
      if (!r.mine) item.append(el('small', {class: 'saved-owner', text: tr('sharedBy', r.owner)}));
      else if (r.shared) item.append(el('small', {class: 'saved-owner', text: tr('sharedMine')}));
      const actions = el('span', {class: 'saved-actions'});
      const open = el('button', {type: 'button', class: 'open', text: tr('open')});
      open.addEventListener('click', () => openReport(r));
      const run = el('button', {type: 'button', class: 'run', text: tr('run')});
      run.addEventListener('click', async () => { await openReport(r); window.zkForm.run(); });
      actions.append(open, run);
      if (r.mine) {
        const rename = el('button', {type: 'button', class: 'rename', text: tr('rename')});
        rename.addEventListener('click', () => startRename(item, name, r));
        const remove = el('button', {type: 'button', class: 'delete', text: tr('remove')});
        remove.addEventListener('click', async () => {
          if (remove.dataset.armed !== 'true') {
            remove.dataset.armed = 'true';
            remove.textContent = tr('confirm');
            return;
          }
          await act('saved-error', `/api/reports/${r.id}/delete`, {});
        });
        actions.append(rename, remove);
      }
      item.append(actions);
      list.append(item);
    }
    const select = $('sched-report');
    const chosen = select.value;
    select.textContent = '';
    for (const r of reports.filter((x) => x.mine)) select.append(el('option', {value: String(r.id), text: r.name}));
    if (chosen) select.value = chosen;
  }

  // The form filled with the saved report's parameters, and its ageing's ranges and order.
  async function openReport(r) {
    $('ageing-ranges').value = r.ageing ? r.ageing.ranges : '';
    $('ageing-order').value = r.ageing && r.ageing.order ? r.ageing.order : 'codigo';
    await window.zkForm.fill(r.params);
  }

  // The ageing of the form when it is given (ranges, or an order other than the first).
  function ageingOfForm() {
    const ranges = $('ageing-ranges').value.trim();
    const order = $('ageing-order').value;
    return ranges || order !== 'codigo' ? {ranges, order} : null;
  }

  function startRename(item, name, r) {
    const input = el('input', {type: 'text', class: 'rename-name', maxlength: '100', value: r.name});
    const ok = el('button', {type: 'button', class: 'rename-ok', text: tr('ok')});
    const done = () => act('saved-error', `/api/reports/${r.id}`, {name: input.value});
    ok.addEventListener('click', done);
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        done();
      }
    });
    name.replaceWith(input, ok);
    input.focus();
  }

  // Sends a change; on success shows the lists again, else the refusal under `errorBox`.
  async function act(errorBox, path, body) {
    let answer;
    try {
      answer = await api(path, body);
    } catch (e) {
      showError(errorBox, {error: tr('failed', e.message)});
      return false;
    }
    if (answer.status >= 300) {
      showError(errorBox, answer.data);
      return false;
    }
    showError(errorBox, null);
    await refresh();
    return true;
  }

  async function saveForm() {
    const ok = await act('saved-error', '/api/reports', {
      name: $('saved-name').value, shared: $('saved-shared').checked, params: window.zkForm.params(),
      ageing: ageingOfForm(),
    });
    if (ok) $('saved-name').value = '';
  }

  // ---- Schedules ----

  function ruleOfForm() {
    const time = $('sched-time').value.trim();
    const kind = $('sched-kind').value;
    if (kind === 'weekly') {
      const days = [...document.querySelectorAll('#sched-days input:checked')].map((c) => c.value);
      return `weekly ${days.join(',')} ${time}`;
    }
    if (kind === 'monthly') return `monthly ${$('sched-day').value.trim()} ${time}`;
    return `daily ${time}`;
  }

  async function addSchedule() {
    const body = {report: Number($('sched-report').value), rule: ruleOfForm(), format: $('sched-format').value};
    body[$('sched-dest').value || 'folder'] = $('sched-target').value;
    if (await act('sched-error', '/api/schedules', body)) $('sched-target').value = '';
  }

  function showSchedules(schedules) {
    const list = $('sched-list');
    list.textContent = '';
    if (!schedules.length) list.append(el('li', {class: 'placeholder', text: tr('noSchedules')}));
    let pending = false;
    for (const s of schedules) {
      const item = el('li', {class: 'sched-item', 'data-id': String(s.id)});
      item.append(el('strong', {class: 'sched-report', text: s.reportName}),
        el('div', {class: 'sched-rule', text: ruleText(s.rule) + ' · ' + (s.format === 'text' ? tr('formatText') : s.format.toUpperCase())}));
      for (const d of s.destinations) {
        item.append(el('div', {class: 'sched-dest', text: tr(d.kind === 'email' ? 'toEmail' : 'toFolder', d.target)}));
      }
      item.append(el('div', {class: 'sched-next', text: tr('next') + ': ' + timeText(s.next)}));
      const outcomes = el('ul', {class: 'sched-outcomes', 'aria-label': tr('last')});
      if (!s.recent.length) outcomes.append(el('li', {text: tr('never')}));
      for (const o of s.recent) {
        pending = pending || o.state === 'pending';
        outcomes.append(el('li', {class: 'outcome ' + o.state, 'data-state': o.state, title: o.detail, text: outcomeText(o)}));
      }
      item.append(outcomes);
      const runNow = el('button', {type: 'button', class: 'run-now', text: tr('runNow')});
      runNow.addEventListener('click', () => act('sched-error', `/api/schedules/${s.id}/run`, {}));
      const remove = el('button', {type: 'button', class: 'delete', text: tr('remove')});
      remove.addEventListener('click', async () => {
        if (remove.dataset.armed !== 'true') {
          remove.dataset.armed = 'true';
          remove.textContent = tr('confirm');
          return;
        }
        await act('sched-error', `/api/schedules/${s.id}/delete`, {});
      });
      item.append(el('div', {class: 'sched-actions'}, runNow, remove));
      list.append(item);
    }
    // An occurrence on its way: its outcome is shown as soon as it is known.
    clearTimeout(refreshTimer);
    if (pending) refreshTimer = setTimeout(refresh, REFRESH_MS);
  }

  async function refresh() {
    if (await loadReports() !== 200) return;
    showReports();
    const {status, data} = await api('/api/schedules');
    if (status === 200) showSchedules(data.schedules);
  }

  async function start() {
    if (window.zkForm.language === 'en') texts = TEXTS.en;
    // A server without a state answers 404: the page has no saved reports.
    if (await loadReports() !== 200) return;
    build();
    $('saved').hidden = false;
    await refresh();
    document.body.dataset.savedReady = 'true';
  }

  if (window.zkForm) start();
  else document.addEventListener('zk:form-ready', start, {once: true});
})();
