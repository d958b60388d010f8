// The page of zkhost serve: the parameter form, driven through the server's live form
// (/api/form), runs with progress and Cancel (/api/runs), the preview fetched one page at a
// time, drill-down, downloads (/report.EXT). Everything from the server is shown as text,
// except the pages, which the server sends as escaped HTML.
'use strict';

(() => {
  const $ = (id) => document.getElementById(id);
  const STORAGE_KEY = 'zkhost.serve.lastParams';
  const POLL_MS = 200;

  let definition = null;
  // The values the person gave, in the order last given: the -p list of the command line.
  let given = [];
  // The run on screen: {id, pages, page, params, query}.
  let shown = null;
  let pollTimer = null;
  let formSeq = 0;

  // The page's own texts: Portuguese (Brazil), or English when the server runs with an
  // English locale (definition.language). The report's and the module's texts come as they are.
  const TEXTS = {
    'pt-BR': {
      codesHelp: 'Códigos e faixas separados por ";", p. ex. 1;3;10..20. Vazio: todos.',
      keysHelp: 'Valores separados por ";", puros ou entre aspas, faixas como a..b, p. ex. 1001;\'1003/A\'. Vazio: todos.',
      dateHelp: 'Uma data como {0}, p. ex. {1}.',
      dismiss: 'Fechar',
      note: 'Nota',
      ahead1: 'Na fila: 1 relatório à frente (no máximo {1} ao mesmo tempo).',
      ahead: 'Na fila: {0} relatórios à frente (no máximo {1} ao mesmo tempo).',
      waiting: 'Aguardando um lugar livre (no máximo {0} ao mesmo tempo).',
      running: 'Executando: {0} de {1} duplicatas',
      reading: 'Executando: lendo o banco de dados…',
      nothing: 'Nada foi impresso: nenhuma duplicata atende aos parâmetros.',
      pages1: '1 página em {1} s.',
      pages: '{0} páginas em {1} s.',
      stopped: 'Interrompido: ',
      failed: 'A execução falhou: ',
      download: 'Baixar:',
      openPerson: 'Abrir esta pessoa no modelo sintético',
      openBill: 'Abrir esta duplicata no modelo analítico',
      drillHint: 'Clique numa linha para abri-la no modelo seguinte.',
      noForm: 'O formulário não pode ser mostrado: ',
      noUpdate: 'o formulário não pôde ser atualizado',
      signedIn: 'Usuário: {0}',
      ageing: 'Vencimentos', ageingRanges: 'Faixas de dias', ageingOrder: 'Ordem',
      orderCode: 'Código da pessoa', orderName: 'Nome', orderOverdue: 'Vencido (maior primeiro)',
      ageingRun: 'Ver vencimentos', chartTitle: 'Saldo em aberto por faixa, por empresa',
      largest: 'Os 20 maiores saldos vencidos', company: 'Empresa {0}', person: 'Pessoa',
      name: 'Nome', overdue: 'Vencido', open: 'Saldo', companyTotal: 'Total da empresa',
      grandTotal: 'Total geral', openAnalytical: 'Abrir esta pessoa no modelo analítico',
      ageingDone: 'Posição por vencimento em {0} s.', ageingNothing: 'Nenhum saldo em aberto.',
      chartLabel: 'Gráfico do saldo em aberto por faixa de vencimento',
    },
    en: {
      codesHelp: 'Codes and ranges separated by ";", e.g. 1;3;10..20. Empty: all.',
      keysHelp: 'Values separated by ";", bare or in quotes, ranges as a..b, e.g. 1001;\'1003/A\'. Empty: all.',
      dateHelp: 'A date as {0}, e.g. {1}.',
      dismiss: 'Dismiss',
      note: 'Note',
      ahead1: 'Waiting: 1 report ahead (at most {1} run at once).',
      ahead: 'Waiting: {0} reports ahead (at most {1} run at once).',
      waiting: 'Waiting for a free place (at most {0} run at once).',
      running: 'Running: {0} of {1} bills',
      reading: 'Running: reading the database…',
      nothing: 'Nothing was printed: no bill matches the parameters.',
      pages1: '1 page in {1} s.',
      pages: '{0} pages in {1} s.',
      stopped: 'Stopped: ',
      failed: 'The run failed: ',
      download: 'Download:',
      openPerson: 'Open this person in the synthetic model',
      openBill: 'Open this bill in the analytical model',
      drillHint: 'Click a line to open it in the next model.',
      noForm: 'The form cannot be shown: ',
      noUpdate: 'the form could not be updated',
      signedIn: 'User: {0}',
      // The page's fixed texts (index.html has them in Portuguese).
      run: 'Run', reset: 'Clear', cancel: 'Cancel', command: 'The same from the command line',
      page: 'Page', of: 'of', empty: 'Fill in the period and press Run to see the report.',
      first: 'First page', prev: 'Previous page', next: 'Next page', last: 'Last page',
      report: 'Report', signout: 'Sign out',
      ageing: 'Ageing', ageingRanges: 'Day ranges', ageingOrder: 'Order',
      orderCode: 'Person code', orderName: 'Name', orderOverdue: 'Overdue (largest first)',
      ageingRun: 'Show ageing', chartTitle: 'Open balance by bucket, per company',
      largest: 'The 20 largest overdue balances', company: 'Company {0}', person: 'Person',
      name: 'Name', overdue: 'Overdue', open: 'Open', companyTotal: 'Company total',
      grandTotal: 'Grand total', openAnalytical: 'Open this person in the analytical model',
      ageingDone: 'Ageing in {0} s.', ageingNothing: 'Nothing is open.',
      chartLabel: 'Chart of the open balance by ageing bucket',
    },
  };
  let texts = TEXTS['pt-BR'];
  const tr = (key, ...args) => (texts[key] || TEXTS['pt-BR'][key] || key)
    .replace(/\{(\d)\}/g, (m, i) => String(args[Number(i)]));
  const number = (n) => n.toLocaleString(document.documentElement.lang || 'pt-BR');

  const param = (name) => definition.params.find((p) => p.name === name);
  const direction = () => valueOf('pTipo') || 'Sai';

  function valueOf(name) {
    const found = given.find(([n]) => n === name);
    if (found) return found[1];
    const p = param(name);
    return p ? p.default : '';
  }

  function setGiven(name, value) {
    given = given.filter(([n]) => n !== name);
    given.push([name, value]);
  }

  function queryOf(params) {
    return params.map(([n, v]) => encodeURIComponent(n) + '=' + encodeURIComponent(v)).join('&');
  }

  function paramsOfQuery(search) {
    const out = [];
    for (const piece of search.replace(/^\?/, '').split('&')) {
      if (!piece) continue;
      const eq = piece.indexOf('=');
      if (eq <= 0) continue;
      const decode = (s) => decodeURIComponent(s.replace(/\+/g, ' '));
      try {
        out.push([decode(piece.slice(0, eq)), decode(piece.slice(eq + 1))]);
      } catch (e) {
        // a malformed escape: the piece is left out
      }
    }
    return out;
  }

  function hashState() {
    const state = {};
    for (const piece of location.hash.replace(/^#/, '').split('&')) {
      const [k, v] = piece.split('=');
      if (k) state[k] = v || '';
    }
    return state;
  }

  function el(tag, attributes, ...children) {
    const node = document.createElement(tag);
    for (const [k, v] of Object.entries(attributes || {})) {
      if (v === false || v === null || v === undefined) continue;
      if (k === 'text') node.textContent = v;
      else node.setAttribute(k, v === true ? '' : v);
    }
    for (const child of children) node.append(child);
    return node;
  }

  async function api(path, body) {
    const options = body === undefined ? {} : {
      method: 'POST',
      headers: {'Content-Type': 'application/json'},
      body: JSON.stringify(body),
    };
    const response = await fetch(path, options);
    if (response.status === 401 && definition && definition.signOut) location.assign('/signin');
    let data = null;
    const type = response.headers.get('Content-Type') || '';
    if (type.startsWith('application/json')) data = await response.json();
    else data = {error: (await response.text()).trim()};
    return {status: response.status, data};
  }

  // ---- The form ----

  const HELP = {codes: 'codesHelp', keys: 'keysHelp'};

  function buildForm() {
    const fields = $('fields');
    fields.textContent = '';
    for (const p of definition.params) {
      const id = 'f-' + p.name;
      const row = el('div', {class: 'field', 'data-param': p.name, 'data-kind': p.kind});
      if (p.direction) row.dataset.direction = p.direction;
      const label = el('label', {for: id, text: p.caption + (p.required ? ' *' : '')});
      row.append(label);
      let input;
      if (p.kind === 'choice' && p.choices.length <= 3) {
        input = el('div', {class: 'choices', id, role: 'radiogroup', 'aria-label': p.caption});
        for (const c of p.choices) {
          const radio = el('input', {type: 'radio', name: p.name, value: c.value, id: id + '-' + c.value});
          radio.addEventListener('change', () => changed(p.name, radio.value));
          input.append(el('label', {class: 'choice', for: radio.id}, radio, el('span', {text: c.caption})));
        }
      } else if (p.kind === 'choice') {
        input = el('select', {id, name: p.name});
        for (const c of p.choices) input.append(el('option', {value: c.value, text: c.caption}));
        input.addEventListener('change', () => changed(p.name, input.value));
      } else {
        input = el('input', {id, name: p.name, type: 'text', spellcheck: 'false'});
        if (p.kind === 'date') {
          input.placeholder = definition.dateFormat;
          input.classList.add('date');
        }
        // Texts are given when the field is left, as the host's editors are.
        input.addEventListener('change', () => changed(p.name, input.value));
        input.addEventListener('keydown', (e) => {
          if (e.key === 'Enter') input.dispatchEvent(new Event('change'));
        });
      }
      row.append(input);
      if (HELP[p.kind]) row.append(el('small', {class: 'help', text: tr(HELP[p.kind])}));
      if (p.kind === 'date') {
        row.append(el('small', {class: 'help', text: tr('dateHelp', definition.dateFormat, definition.dateExample)}));
      }
      row.append(el('div', {class: 'field-error', role: 'alert', hidden: true}));
      fields.append(row);
    }
    // The period side by side, as one question.
    const start = fields.querySelector('[data-param="pDataInicial"]');
    const end = fields.querySelector('[data-param="pDataFinal"]');
    if (start && end) {
      const period = el('fieldset', {class: 'period'}, el('legend', {text: 'Período'}));
      start.before(period);
      period.append(start, end);
    }
  }

  // Whether `value` of the parameter `name` is a date relative to the run (it has letters).
  function relative(name, value) {
    const p = param(name);
    return !!p && p.kind === 'date' && /\p{L}/u.test(value);
  }

  // The form's values; a value refused stays as the person typed it, beside its message; a
  // relative date shows as written, the date it names today as its title.
  function showValues(values, errors) {
    for (const p of definition.params) {
      const rolling = relative(p.name, valueOf(p.name));
      const value = values[p.name] !== undefined && !errors[p.name] && !rolling ? values[p.name] : valueOf(p.name);
      const row = document.querySelector(`.field[data-param="${p.name}"]`);
      if (!row) continue;
      const radios = row.querySelectorAll('input[type=radio]');
      if (radios.length) {
        for (const r of radios) r.checked = r.value === value;
      } else {
        const input = row.querySelector('input, select');
        if (input !== document.activeElement || input.value !== value) input.value = value;
        if (p.kind === 'date') input.title = rolling && !errors[p.name] ? (values[p.name] || '') : '';
      }
      // A parameter of the other direction has no effect on the run: it is not offered.
      row.hidden = !!(p.direction && p.direction !== (values.pTipo || direction()));
    }
  }

  function showErrors(errors) {
    for (const row of document.querySelectorAll('.field')) {
      const box = row.querySelector('.field-error');
      const message = errors[row.dataset.param];
      box.textContent = message || '';
      box.hidden = !message;
      row.classList.toggle('invalid', !!message);
    }
  }

  function showMessages(box, messages) {
    box.textContent = '';
    for (const m of messages) {
      const note = el('div', {class: 'message kind-' + m.kind, role: 'status'},
                      el('strong', {text: m.kindName + ': '}), el('span', {text: m.text}));
      const close = el('button', {type: 'button', class: 'close', title: tr('dismiss'), 'aria-label': tr('dismiss'), text: '×'});
      close.addEventListener('click', () => note.remove());
      note.append(close);
      box.append(note);
    }
  }

  function showCommand(command) {
    $('command').textContent = command;
  }

  function updateAddress(push, run) {
    let url = '/' + (given.length ? '?' + queryOf(given) : '');
    if (run) url += '#run=' + run.id + '&page=' + run.page;
    const state = {given, run: run ? {id: run.id, page: run.page} : null};
    if (push) history.pushState(state, '', url);
    else history.replaceState(state, '', url);
  }

  // Drives the form on the server with what was given so far, this value last.
  async function changed(name, value) {
    setGiven(name, value);
    await syncForm(true);
    updateAddress(false, shown);
  }

  async function syncForm(showModuleMessages) {
    const seq = ++formSeq;
    const {status, data} = await api('/api/form', {params: given});
    if (seq !== formSeq) return;  // a later change has been sent meanwhile
    if (status !== 200) {
      showFormError(data.error || tr('noUpdate'));
      return;
    }
    showFormError('');
    // What the module changed becomes the value given (the bill numbers' normalised list,
    // an ordering it refused).
    // A date relative to the run ("inicio do mes anterior") stays as written: a saved report
    // rolls forward with it.
    given = given.map(([n, v]) => [n, data.values[n] !== undefined && !data.errors[n] && !relative(n, v) ? data.values[n] : v]);
    showValues(data.values, data.errors);
    showErrors(data.errors);
    if (showModuleMessages) showMessages($('form-messages'), data.messages);
    showCommand(data.command);
  }

  function showFormError(text) {
    $('form-error').textContent = text;
    $('form-error').hidden = !text;
  }

  // ---- Runs ----

  async function startRun(params, push) {
    const {status, data} = await api('/api/runs', {params});
    if (status !== 202) {
      if (data.param) showErrors({[data.param]: data.error});
      showFormError(data.param ? '' : data.error);
      const field = data.param && document.querySelector(`.field[data-param="${data.param}"] input, .field[data-param="${data.param}"] select`);
      if (field) field.focus();
      return;
    }
    showErrors({});
    showFormError('');
    try {
      localStorage.setItem(STORAGE_KEY, JSON.stringify(params));
    } catch (e) {
      // storage refused (private mode): nothing is remembered
    }
    shown = {id: data.id, page: 1, pages: 0};
    updateAddress(push, shown);
    showMessages($('run-messages'), (data.notes || []).map((text) => ({kind: 1, kindName: tr('note'), text})));
    watch(data.id);
  }

  function watch(id) {
    clearTimeout(pollTimer);
    $('ageing-view').hidden = true;
    $('empty').hidden = true;
    $('status').hidden = false;
    $('pager').hidden = true;
    $('page').textContent = '';
    $('hint').hidden = true;
    poll(id);
  }

  async function poll(id) {
    if (!shown || shown.id !== id) return;
    const {status, data} = await api('/api/runs/' + id);
    if (!shown || shown.id !== id) return;
    if (status === 404) {
      showStatus(data.error, null);
      $('cancel').hidden = true;
      return;
    }
    shown.params = data.params;
    shown.query = data.query;
    showCommand(data.command);
    if (data.messages.length) showMessages($('run-messages'), data.messages);
    const cancel = $('cancel');
    cancel.hidden = !(data.state === 'queued' || data.state === 'running');
    cancel.disabled = false;
    if (data.state === 'queued') {
      showStatus(data.ahead > 0
        ? tr(data.ahead === 1 ? 'ahead1' : 'ahead', data.ahead, definition.maxRuns)
        : tr('waiting', definition.maxRuns), null);
    } else if (data.state === 'running') {
      const text = data.total > 0
        ? tr('running', number(data.done), number(data.total))
        : tr('reading');
      showStatus(text + ` (${data.seconds.toFixed(1)} s)`, data.total > 0 ? data.done / data.total : null);
    } else if (data.state === 'done') {
      shown.pages = data.pages;
      if (data.pages === 0) {
        showStatus(tr('nothing'), null);
      } else {
        showStatus(tr(data.pages === 1 ? 'pages1' : 'pages', data.pages, number(Number(data.seconds.toFixed(1)))), null);
        showDownloads(data.query);
        await showPage(Math.min(Math.max(1, shown.page), data.pages));
      }
      return;
    } else {
      showStatus(tr(data.state === 'cancelled' ? 'stopped' : 'failed') + (data.error || ''), null);
      $('status').classList.add('failed');
      return;
    }
    pollTimer = setTimeout(() => poll(id), POLL_MS);
  }

  function showStatus(text, fraction) {
    $('status').hidden = false;
    $('status').classList.remove('failed');
    $('status-text').textContent = text;
    const bar = $('progress');
    bar.hidden = fraction === null;
    if (fraction !== null) bar.value = fraction;
  }

  function showDownloads(query) {
    const box = $('downloads');
    box.textContent = '';
    box.append(el('span', {text: tr('download')}));
    for (const f of definition.formats) {
      box.append(el('a', {href: `/report.${f.extension}?${query}`, download: `${definition.name}.${f.extension}`,
                          class: 'download', 'data-format': f.name, text: f.caption}));
    }
  }

  async function showPage(number) {
    if (!shown || !shown.pages) return;
    number = Math.min(Math.max(1, number), shown.pages);
    const id = shown.id;
    const response = await fetch(`/api/runs/${id}/pages/${number}`);
    if (!shown || shown.id !== id) return;
    if (!response.ok) {
      showStatus((await response.text()).trim(), null);
      return;
    }
    // The server escapes every text of the page; its markup is the page's lines alone.
    $('page').innerHTML = await response.text();
    shown.page = number;
    $('pager').hidden = false;
    $('page-number').value = String(number);
    $('page-count').textContent = String(shown.pages);
    $('first').disabled = $('prev').disabled = number <= 1;
    $('next').disabled = $('last').disabled = number >= shown.pages;
    const drills = $('page').querySelectorAll('[data-drill]');
    for (const line of drills) {
      line.tabIndex = 0;
      line.setAttribute('role', 'link');
      line.title = valueOf('pModelo') === '3' || (shown.params || []).some(([n, v]) => n === 'pModelo' && v === '3')
        ? tr('openPerson') : tr('openBill');
      line.addEventListener('click', () => drill(line.dataset.drill));
      line.addEventListener('keydown', (e) => { if (e.key === 'Enter') drill(line.dataset.drill); });
    }
    const hint = $('hint');
    hint.hidden = drills.length === 0;
    hint.textContent = drills.length ? tr('drillHint') : '';
    updateAddress(false, shown);
  }

  // A line opens a new run: the parameters of the run on screen, with those the line names.
  async function drill(json) {
    let target;
    try {
      target = JSON.parse(json);
    } catch (e) {
      return;
    }
    const params = (shown.params || given).map(([n, v]) => [n, v]);
    for (const [name, value] of Object.entries(target)) {
      const i = params.findIndex(([n]) => n === name);
      if (i >= 0) params[i] = [name, value];
      else params.push([name, value]);
    }
    given = params;
    await syncForm(false);
    await startRun(given, true);
  }

  // ---- The ageing view ----

  const SVG = 'http://www.w3.org/2000/svg';
  const CHART = {height: 200, bar: 18, gap: 4, groupGap: 28, left: 70, top: 10, bottom: 40, legend: 170};

  const money = (cents) => (cents / 100).toLocaleString(document.documentElement.lang || 'pt-BR',
    {minimumFractionDigits: 2, maximumFractionDigits: 2});

  function svg(tag, attributes, text) {
    const node = document.createElementNS(SVG, tag);
    for (const [k, v] of Object.entries(attributes || {})) node.setAttribute(k, String(v));
    if (text !== undefined) node.textContent = text;
    return node;
  }

  async function startAgeing() {
    const params = given.map(([n, v]) => [n, v]);
    const {status, data} = await api('/api/ageing', {
      params, ranges: $('ageing-ranges').value, order: $('ageing-order').value,
    });
    if (status !== 202) {
      if (data.param) showErrors({[data.param]: data.error});
      showFormError(data.param ? '' : data.error);
      return;
    }
    showErrors({});
    showFormError('');
    clearTimeout(pollTimer);
    shown = {id: data.id, page: 1, pages: 0, ageing: true, params};
    $('empty').hidden = true;
    $('pager').hidden = true;
    $('page').textContent = '';
    $('hint').hidden = true;
    $('ageing-view').hidden = true;
    $('run-messages').textContent = '';
    showMessages($('run-messages'), (data.notes || []).map((text) => ({kind: 1, kindName: tr('note'), text})));
    pollAgeing(data.id);
  }

  async function pollAgeing(id) {
    if (!shown || shown.id !== id) return;
    const {status, data} = await api('/api/runs/' + id);
    if (!shown || shown.id !== id) return;
    if (status !== 200) {
      showStatus(data.error, null);
      $('cancel').hidden = true;
      return;
    }
    if (data.messages.length) showMessages($('run-messages'), data.messages);
    $('cancel').hidden = !(data.state === 'queued' || data.state === 'running');
    $('cancel').disabled = false;
    if (data.state === 'queued' || data.state === 'running') {
      showStatus(data.total > 0 ? tr('running', number(data.done), number(data.total)) : tr('reading'),
        data.total > 0 ? data.done / data.total : null);
      pollTimer = setTimeout(() => pollAgeing(id), POLL_MS);
      return;
    }
    if (data.state !== 'done') {
      showStatus(tr(data.state === 'cancelled' ? 'stopped' : 'failed') + (data.error || ''), null);
      $('status').classList.add('failed');
      return;
    }
    const table = await api(`/api/runs/${id}/ageing`);
    if (!shown || shown.id !== id) return;
    if (table.status !== 200) {
      showStatus(table.data.error, null);
      return;
    }
    showStatus(table.data.companies.length
      ? tr('ageingDone', number(Number(data.seconds.toFixed(1)))) : tr('ageingNothing'), null);
    showAgeing(table.data);
  }

  function showAgeing(ageing) {
    drawChart(ageing);
    drawTable(ageing);
    const list = $('ageing-largest');
    list.textContent = '';
    for (const line of ageing.largest) {
      list.append(el('li', {'data-company': line.company, 'data-person': line.person, 'data-cents': line.overdue,
        text: `${tr('company', line.company)} · ${line.person} ${line.name}: ${money(line.overdue)}`}));
    }
    $('ageing-view').hidden = false;
    document.body.dataset.ageing = shown.id;
  }

  // One group of bars per company, one bar per bucket, each as tall as its open balance over the
  // largest of the chart (negative balances, credits, draw no bar).
  function drawChart(ageing) {
    const box = $('ageing-chart');
    box.textContent = '';
    const buckets = ageing.captions.length;
    let largest = 0;
    for (const c of ageing.companies) for (const v of c.totals) largest = Math.max(largest, v);
    const groupWidth = buckets * (CHART.bar + CHART.gap);
    const width = Math.max(CHART.left + ageing.companies.length * (groupWidth + CHART.groupGap) + 10,
      CHART.left + 3 * CHART.legend);
    const legendTop = CHART.top + CHART.height + CHART.bottom;
    const height = legendTop + Math.ceil(buckets / 3) * 18 + 6;
    const chart = svg('svg', {viewBox: `0 0 ${width} ${height}`, width: width, height,
      role: 'img', 'aria-label': tr('chartLabel')});
    const base = CHART.top + CHART.height;
    chart.append(svg('line', {class: 'axis', x1: CHART.left - 4, y1: base, x2: width - 4, y2: base}));
    chart.append(svg('text', {x: CHART.left - 8, y: CHART.top + 8, 'text-anchor': 'end'}, money(largest)));
    chart.append(svg('text', {x: CHART.left - 8, y: base, 'text-anchor': 'end'}, money(0)));
    ageing.companies.forEach((company, g) => {
      const x0 = CHART.left + g * (groupWidth + CHART.groupGap);
      company.totals.forEach((cents, b) => {
        const h = largest > 0 && cents > 0 ? (cents / largest) * CHART.height : 0;
        const bar = svg('rect', {class: `bar bucket-${b % 8}`, x: x0 + b * (CHART.bar + CHART.gap), y: base - h,
          width: CHART.bar, height: h, 'data-company': company.company, 'data-bucket': b, 'data-cents': cents});
        bar.append(svg('title', {}, `${tr('company', company.company)} · ${ageing.captions[b]}: ${money(cents)}`));
        chart.append(bar);
      });
      chart.append(svg('text', {x: x0 + groupWidth / 2, y: base + 16, 'text-anchor': 'middle'},
        tr('company', company.company)));
    });
    ageing.captions.forEach((caption, b) => {
      const x = CHART.left + (b % 3) * CHART.legend, y = legendTop + Math.floor(b / 3) * 18;
      chart.append(svg('rect', {class: `bucket-${b % 8}`, x, y, width: 12, height: 12}));
      chart.append(svg('text', {x: x + 16, y: y + 10}, caption));
    });
    box.append(chart);
  }

  function drawTable(ageing) {
    const table = $('ageing-table');
    table.textContent = '';
    const head = el('tr', {}, el('th', {class: 'text', text: tr('person')}), el('th', {class: 'text', text: tr('name')}));
    for (const caption of ageing.captions) head.append(el('th', {text: caption}));
    head.append(el('th', {text: tr('overdue')}), el('th', {text: tr('open')}));
    table.append(el('thead', {}, head));
    const figures = (row, buckets) => {
      buckets.forEach((cents, b) => row.append(el('td', {'data-bucket': b, 'data-cents': cents, text: money(cents)})));
      const overdue = buckets.slice(1).reduce((a, v) => a + v, 0);
      const open = buckets.reduce((a, v) => a + v, 0);
      row.append(el('td', {class: 'overdue', 'data-cents': overdue, text: money(overdue)}),
        el('td', {class: 'open', 'data-cents': open, text: money(open)}));
      return row;
    };
    const columns = ageing.captions.length + 4;
    for (const company of ageing.companies) {
      const body = el('tbody', {'data-company': company.company});
      body.append(el('tr', {class: 'company'}, el('td', {colspan: columns, text: tr('company', company.company)})));
      for (const line of company.lines) {
        const row = figures(el('tr', {class: 'person', tabindex: 0, role: 'link', title: tr('openAnalytical'),
          'data-company': line.company, 'data-person': line.person},
        el('td', {class: 'text', text: String(line.person)}), el('td', {class: 'text name', text: line.name})), line.buckets);
        const open = () => drillAgeing(line.company, line.person);
        row.addEventListener('click', open);
        row.addEventListener('keydown', (e) => { if (e.key === 'Enter') open(); });
        body.append(row);
      }
      body.append(figures(el('tr', {class: 'total', 'data-company': company.company},
        el('td', {class: 'text', colspan: 2, text: tr('companyTotal')})), company.totals));
      table.append(body);
    }
    table.append(el('tfoot', {}, figures(el('tr', {class: 'grand'},
      el('td', {class: 'text', colspan: 2, text: tr('grandTotal')})), ageing.totals)));
  }

  // A person's line opens the analytical report of that person in that company: the view's
  // parameters with the model, company and person set, as a line of the preview does.
  async function drillAgeing(company, person) {
    const params = (shown && shown.params ? shown.params : given).map(([n, v]) => [n, v]);
    for (const [name, value] of [['pModelo', '1'], ['pCodigoEmpresa', String(company)], ['pCodigoPessoa', String(person)]]) {
      const i = params.findIndex(([n]) => n === name);
      if (i >= 0) params[i] = [name, value];
      else params.push([name, value]);
    }
    given = params;
    await syncForm(false);
    await startRun(given, true);
  }

  // ---- Start, and the browser's history ----

  async function restore(state) {
    given = state.given;
    await syncForm(false);
    clearTimeout(pollTimer);
    if (state.run) {
      shown = {id: state.run.id, page: Number(state.run.page) || 1, pages: 0};
      watch(shown.id);
    } else {
      shown = null;
      $('status').hidden = true;
      $('pager').hidden = true;
      $('page').textContent = '';
      $('run-messages').textContent = '';
      $('hint').hidden = true;
      $('empty').hidden = false;
    }
  }

  function stateOfAddress() {
    let params = paramsOfQuery(location.search);
    if (!params.length && !location.search) {
      try {
        params = JSON.parse(localStorage.getItem(STORAGE_KEY) || '[]').filter(
          (p) => Array.isArray(p) && p.length === 2 && typeof p[0] === 'string' && typeof p[1] === 'string');
      } catch (e) {
        params = [];
      }
    }
    const hash = hashState();
    return {given: params, run: /^[0-9a-f]{16}$/.test(hash.run || '') ? {id: hash.run, page: hash.page} : null};
  }

  async function start() {
    const {status, data} = await api('/api/definition');
    if (status !== 200) {
      showFormError(tr('noForm') + (data.error || status));
      return;
    }
    definition = data;
    if (data.language === 'en') {
      texts = TEXTS.en;
      document.documentElement.lang = 'en';
      for (const node of document.querySelectorAll('[data-t]')) node.textContent = tr(node.dataset.t);
      for (const node of document.querySelectorAll('[data-t-title]')) node.title = tr(node.dataset.tTitle);
      for (const node of document.querySelectorAll('[data-t-label]')) node.setAttribute('aria-label', tr(node.dataset.tLabel));
    }
    if (data.signOut) {
      $('user').textContent = tr('signedIn', data.user);
      $('signout-form').hidden = false;
    }
    $('database').textContent = data.database;
    showCommand(data.commandBase);
    document.documentElement.style.setProperty('--columns', data.page.columns);
    document.documentElement.style.setProperty('--lines', data.page.lines > 0 ? data.page.lines : 60);
    buildForm();
    $('form').addEventListener('submit', async (e) => {
      e.preventDefault();
      // A text field being edited is given first, as leaving it would.
      const active = document.activeElement;
      if (active && active.name && active.type === 'text' && active.value !== valueOf(active.name)) {
        setGiven(active.name, active.value);
        await syncForm(true);
      }
      await startRun(given, true);
    });
    $('reset').addEventListener('click', async () => {
      given = [];
      await syncForm(false);
      showMessages($('form-messages'), []);
      updateAddress(false, shown);
    });
    $('cancel').addEventListener('click', async () => {
      if (!shown) return;
      $('cancel').disabled = true;
      await api(`/api/runs/${shown.id}/cancel`, {});
    });
    $('ageing').addEventListener('click', () => startAgeing());
    $('first').addEventListener('click', () => showPage(1));
    $('prev').addEventListener('click', () => showPage(shown.page - 1));
    $('next').addEventListener('click', () => showPage(shown.page + 1));
    $('last').addEventListener('click', () => showPage(shown.pages));
    $('page-number').addEventListener('change', () => {
      const n = parseInt($('page-number').value, 10);
      if (n > 0) showPage(n);
      else $('page-number').value = String(shown.page);
    });
    window.addEventListener('popstate', (e) => restore(e.state || stateOfAddress()));
    const state = stateOfAddress();
    await restore(state);
    updateAddress(false, shown);
    document.body.dataset.ready = 'true';
    // What the saved reports' script (schedules.js) needs of the form.
    window.zkForm = Object.freeze({
      language: definition.language,
      user: definition.user,
      params: () => given.map(([n, v]) => [n, v]),
      fill: async (params) => {
        given = params.map(([n, v]) => [n, v]);
        await syncForm(true);
        updateAddress(true, shown);
      },
      run: () => $('form').requestSubmit(),
      el,
    });
    document.dispatchEvent(new Event('zk:form-ready'));
  }

  start();
})();
