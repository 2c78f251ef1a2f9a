// Print dispatch: one kitchen ticket per print station and the customer
// receipt, shown in the print dialog. In desktop mode the tickets go one at a
// time to each station's printer through the host, and a failed run can be
// resumed with the tickets not yet sent; in browser mode the browser's own
// print dialog prints them all.

const PRINT_ALL_TICKETS_TEXT = 'طباعة جميع التذاكر';
const PRINT_MODAL_TITLE = 'توجيه تذاكر الطباعة (المطبخ والكاشير)';
const PRINT_MODAL_SUBTITLE = 'تم فرز الأصناف تلقائياً حسب محطة التحضير والطابعة المخصصة';
const PRINT_PROGRESS_WORDS = { ar: ['من', 'إلى'], fr: ['sur', 'vers'], en: ['of', 'to'] };

// A page text, unlike the name of a saved station.
const FALLBACK_STATION = Object.freeze({ name: 'طابعة المطبخ', station: 'عام', implied: true });

var stationPrintJobs = [];
var stationPrintBusy = false;

function setPrintModalText(id, text) {
  const element = document.getElementById(id);
  if (element) element.textContent = text;
}

function setPrintButton(text, disabled) {
  const button = document.getElementById('print-all-button');
  if (!button) return;
  if (text !== null) button.textContent = text;
  if (disabled !== null) button.disabled = disabled;
}

function revealPrintModal() {
  const modal = document.getElementById('print-modal');
  modal.classList.remove('hidden');
  modal.classList.add('flex');
}

function ticketTime(date) {
  const moment = new Date(date);
  if (Number.isNaN(moment.getTime())) return '';
  return moment.toLocaleTimeString(localeForLanguage(), { hour: '2-digit', minute: '2-digit' });
}

function ticketModeText(order) {
  if (order.mode === 'dinein') return `طاولة: <span data-no-translate>${escapeAttr(order.tableName || '')}</span>`;
  return order.mode === 'delivery' ? 'توصيل (Delivery)' : 'بيع عادي (سفري)';
}

function ticketLineHtml(line) {
  let html = '<div class="py-1">'
    + `<div class="text-sm font-black">${quantityNameHtml(finiteAmount(line.qty), line.name)}</div>`;
  const addons = Array.isArray(line.addons) ? line.addons.filter((addon) => addon && typeof addon === 'object') : [];
  if (addons.length) {
    html += `<div class="ps-3 text-xs font-bold text-sky-700">إضافات: <span data-no-translate>${addons.map((addon) => escapeAttr(addon.name)).join('، ')}</span></div>`;
  }
  if (line.note) {
    html += `<div class="ps-3 text-xs font-bold text-rose-700">** ملاحظة: <span data-no-translate>${escapeAttr(line.note)}</span></div>`;
  }
  return html + '</div>';
}

// The station's texts sit in inline spans, so that their own direction never
// undoes the centring of the head; the time never wraps beside a long order id.
function kitchenTicketHtml(order, station, lines) {
  return '<div class="kitchen-ticket bg-white text-slate-900 rounded-xl shadow-lg border-t-8 border-amber-500 p-4 font-mono text-xs">'
    + '<div class="text-center pb-2 mb-2 border-b-2 border-dashed border-slate-400">'
    + '<span class="inline-block px-2 py-0.5 rounded bg-slate-800 text-white text-[10px] font-bold">تذكرة تحضير مطبخ</span>'
    + `<div class="text-base font-black mt-1">${stationTextHtml(station, 'name')}</div>`
    + `<div class="text-[11px] text-slate-600">${stationTextHtml(station, 'station')}</div>`
    + '</div>'
    + '<div class="flex justify-between gap-2 text-[11px] font-bold mb-2">'
    + `<span class="min-w-0 break-words">طلب: #${escapeAttr(order.id)}</span><span class="shrink-0 whitespace-nowrap">${escapeAttr(ticketTime(order.date))}</span></div>`
    + `<div class="text-center text-sm font-black bg-slate-100 rounded py-1 mb-2">${ticketModeText(order)}</div>`
    + `<div class="pb-2 mb-2 border-b-2 border-dashed border-slate-400">${lines.map(ticketLineHtml).join('')}</div>`
    + `<div class="text-center text-[10px] text-slate-600">بواسطة: <span data-no-translate>${escapeAttr(order.createdBy || '')}</span></div>`
    + '</div>';
}

// Lines grouped by station, in the order each station first occurs.
function linesByStation(lines) {
  const groups = new Map();
  for (const line of lines) {
    if (!line || typeof line !== 'object') continue;
    const id = line.printerId ? String(line.printerId) : PR_CASHIER_ID;
    if (!groups.has(id)) groups.set(id, []);
    groups.get(id).push(line);
  }
  return groups;
}

function fillPrintDocuments(documents) {
  const markup = documents.join('');
  document.getElementById('print-tickets-preview').innerHTML = markup;
  document.getElementById('print-area').innerHTML = markup;
}

function openPrintStationsModal(order, itemsToPrint, kitchenOnly = false) {
  if (stationPrintBusy) {
    showToast(PRINT_RUN_BUSY_TEXT, 'warning');
    return;
  }
  setPrintButton(PRINT_ALL_TICKETS_TEXT, null);
  setPrintModalText('print-modal-title', PRINT_MODAL_TITLE);
  setPrintModalText('print-modal-sub', PRINT_MODAL_SUBTITLE);
  const jobs = [];
  for (const [printerId, lines] of linesByStation(Array.isArray(itemsToPrint) ? itemsToPrint : [])) {
    const station = findPrintStation(printerId) || FALLBACK_STATION;
    jobs.push({ printerId, html: kitchenTicketHtml(order, station, lines) });
  }
  if (!kitchenOnly) jobs.push({ printerId: PR_CASHIER_ID, html: customerReceiptHtml(order) });
  stationPrintJobs = jobs;
  fillPrintDocuments(jobs.map((job) => job.html));
  revealPrintModal();
  if (isDesktopMode() && jobs.length > 0) triggerBrowserPrint();
}

function openCashierPrintModal(title, subtitle, html) {
  stationPrintJobs = isDesktopMode() ? [{ printerId: PR_CASHIER_ID, html }] : [];
  setPrintButton(PRINT_ALL_TICKETS_TEXT, null);
  setPrintModalText('print-modal-title', title);
  setPrintModalText('print-modal-sub', subtitle);
  document.getElementById('print-tickets-preview').innerHTML = `<div class="col-span-full w-full max-w-xs mx-auto">${html}</div>`;
  document.getElementById('print-area').innerHTML = html;
  revealPrintModal();
}

function closePrintModal() {
  if (stationPrintBusy) {
    showToast('تجري الطباعة؛ انتظر حتى تنتهي.', 'warning');
    return;
  }
  const modal = document.getElementById('print-modal');
  modal.classList.add('hidden');
  modal.classList.remove('flex');
}

// A print failure the run reports as it stands. `markup` keeps the station's
// and printer's names out of translation, as every user datum is.
class PrintRunError extends Error {
  constructor(text, markup = escapeAttr(text)) {
    super(text);
    this.markup = markup;
  }
}

function printRunError(text, name) {
  return new PrintRunError(text + name, escapeAttr(text) + `<span data-no-translate>${escapeAttr(name)}</span>`);
}

function stationLabel(printerId, station) {
  if (station && station.name) return station.name;
  return printerId === PR_CASHIER_ID ? STATION_DEFAULT_TEXTS[PR_CASHIER_ID].name : printerId;
}

// Every job's station and printer is checked before anything is sent.
function checkedPrinterNames(jobs, installed) {
  return jobs.map((job) => {
    const station = findPrintStation(job.printerId);
    if (!station || !station.systemPrinter) {
      const label = stationLabel(job.printerId, station);
      // The cashier's own label is a page text; a station's name is the user's.
      if (station && station.name && !isDefaultStationText(station, 'name')) throw printRunError('اختر طابعة النظام للقسم: ', label);
      throw new PrintRunError('اختر طابعة النظام للقسم: ' + label);
    }
    const printerName = String(station.systemPrinter);
    if (!installed.includes(printerName)) throw printRunError('الطابعة غير متاحة في النظام: ', printerName);
    return printerName;
  });
}

function nextAnimationFrame() {
  return new Promise((resolve) => requestAnimationFrame(() => resolve()));
}

// Fonts, pictures and two frames, so the page the host prints is drawn.
async function waitForPrintAreaDrawn(area) {
  // A layout of the page (the preview shows the same documents) starts the
  // loads of the faces they use, which fonts.ready then awaits: the
  // documents' monospace face is used nowhere else on the page.
  area.getBoundingClientRect();
  if (document.fonts && document.fonts.ready) await document.fonts.ready;
  await Promise.all([...area.querySelectorAll('img')].map((image) => (image.complete
    ? null
    : new Promise((resolve) => {
      image.addEventListener('load', resolve, { once: true });
      image.addEventListener('error', resolve, { once: true });
    }))));
  await nextAnimationFrame();
  await nextAnimationFrame();
}

function hostRejectionText(error) {
  return typeof error === 'string' ? error : errorMessage(error, String(error));
}

async function runStationPrint() {
  const area = document.getElementById('print-area');
  let installed;
  try {
    const answer = await invokeDesktop('desktop_list_printers');
    installed = Array.isArray(answer) ? answer.map(String) : [];
  } catch (error) {
    throw new PrintRunError(hostRejectionText(error));
  }
  let run = stationPrintJobs.filter((job) => job.sent !== true);
  if (run.length === 0) {
    for (const job of stationPrintJobs) job.sent = false;
    run = stationPrintJobs.slice();
  }
  const printerNames = checkedPrinterNames(run, installed);
  let sent = 0;
  for (let index = 0; index < run.length; index += 1) {
    const job = run[index];
    const printerName = printerNames[index];
    // The printer's name is the system's, shown as it is named there. The two
    // short words between the counts are the language's own: as rows, "من" and
    // "إلى" would rewrite every other text that holds them.
    const [of, to] = PRINT_PROGRESS_WORDS[appLanguage] || PRINT_PROGRESS_WORDS.ar;
    document.getElementById('print-modal-sub').innerHTML = `جارٍ إرسال التذكرة <span data-no-translate>${sent + 1}</span> ${of} `
      + `<span data-no-translate>${run.length}</span> ${to} <span data-no-translate>${escapeAttr(printerName)}</span>`;
    area.innerHTML = job.html;
    await waitForPrintAreaDrawn(area);
    try {
      await invokeDesktop('desktop_print', { printerName });
    } catch (error) {
      const before = translateUiText('تعذر إرسال التذكرة إلى') + ' ';
      const after = '. ' + translateUiText('تم إرسال') + ' ' + sent + ' / ' + run.length + '. '
        + translateUiText('تحقق من الطابعة قبل إعادة المحاولة؛ قد تكون التذكرة الحالية قد طُبعت.') + ' '
        + hostRejectionText(error);
      throw new PrintRunError(before + printerName + after,
        escapeAttr(before) + `<span data-no-translate>${escapeAttr(printerName)}</span>` + escapeAttr(after));
    }
    job.sent = true;
    sent += 1;
  }
}

async function triggerBrowserPrint() {
  if (!isDesktopMode()) {
    window.print();
    return;
  }
  if (stationPrintBusy) return;
  if (stationPrintJobs.length === 0) {
    showToast('لا توجد تذاكر للطباعة.', 'warning');
    return;
  }
  stationPrintBusy = true;
  setPrintButton(null, true);
  try {
    await runStationPrint();
    setPrintModalText('print-modal-sub', 'تم إرسال جميع التذاكر إلى طابعات النظام.');
    setPrintButton('إعادة طباعة جميع التذاكر', null);
    showToast('تم إرسال التذاكر إلى الطابعات.', 'success');
  } catch (error) {
    setPrintModalText('print-modal-sub', 'لم تكتمل الطباعة. تحقق من التذكرة الحالية قبل إعادة المحاولة؛ ستُعاد محاولة التذاكر المتبقية فقط.');
    setPrintButton('إعادة محاولة التذاكر المتبقية', null);
    showToast(error instanceof PrintRunError ? error.markup : escapeAttr(hostRejectionText(error)), 'error');
    console.error('تعذر توجيه الطباعة:', error);
  } finally {
    document.getElementById('print-area').innerHTML = stationPrintJobs.map((job) => job.html).join('');
    setPrintButton(null, false);
    stationPrintBusy = false;
  }
}
