// User accounts: the administrators' list of staff accounts with their
// editor, enabling, disabling and deleting, under the rules that keep at
// least one active administrator and the setup administrator "u1".

const MAIN_ADMIN_ID = 'u1';

var usersFilter = { q: '', role: 'all' };

function usersList() {
  return Array.isArray(db.users) ? db.users.filter((user) => user && typeof user === 'object') : [];
}

function activeAdminsCount(excludeId) {
  return usersList().filter((user) => isAdminRole(user.role) && isUserActive(user) && user.id !== excludeId).length;
}

function setUsersFilter(key, value) {
  if (key !== 'q' && key !== 'role') return;
  usersFilter[key] = String(value);
  renderUsersView();
}

function userOrderFigures(user) {
  const orders = Array.isArray(db.orders) ? db.orders : [];
  let count = 0;
  let sales = 0;
  for (const order of orders) {
    if (!order || order.createdBy !== user.name) continue;
    count += 1;
    sales += typeof order.total === 'number' ? order.total : 0;
  }
  const currency = db.settings && db.settings.currency ? db.settings.currency : '';
  return { count, sales: sales.toFixed(2) + ' ' + isolatedCurrencyLabel(currency) };
}

function userCardHtml(user) {
  const admin = isAdminRole(user.role);
  const active = isUserActive(user);
  const self = Boolean(currentUser) && currentUser.id === user.id;
  const figures = userOrderFigures(user);
  const id = jsArg(user.id);
  const roleLine = (admin ? 'مدير النظام' : 'نادل / كاشير') + (user.id === MAIN_ADMIN_ID ? ' • رئيسي' : '');
  const status = active
    ? '<span class="px-2.5 py-1 rounded-full text-[10px] font-black bg-emerald-500/15 text-emerald-400 border border-emerald-500/30">نشط</span>'
    : '<span class="px-2.5 py-1 rounded-full text-[10px] font-black bg-rose-500/15 text-rose-400 border border-rose-500/30">معطّل</span>';
  const toggle = active
    ? `<button type="button" onclick="toggleUserActive(${id})" title="تعطيل" class="touch-btn flex-1 py-2 rounded-xl bg-slate-800 hover:bg-slate-700 text-amber-400 text-xs font-bold flex items-center justify-center gap-1.5"><i class="fa-solid fa-user-slash"></i><span>تعطيل</span></button>`
    : `<button type="button" onclick="toggleUserActive(${id})" title="تفعيل" class="touch-btn flex-1 py-2 rounded-xl bg-slate-800 hover:bg-slate-700 text-emerald-400 text-xs font-bold flex items-center justify-center gap-1.5"><i class="fa-solid fa-user-check"></i><span>تفعيل</span></button>`;
  const remove = user.id === MAIN_ADMIN_ID
    ? ''
    : `<button type="button" onclick="deleteUser(${id})" title="حذف" class="touch-btn flex-1 py-2 rounded-xl bg-rose-500/10 hover:bg-rose-500/20 text-rose-400 text-xs font-bold flex items-center justify-center gap-1.5"><i class="fa-solid fa-trash-can"></i><span>حذف</span></button>`;
  // A disabled account's details are dimmed; its buttons stay fully legible.
  const details = active ? '' : ' opacity-60" aria-disabled="true';
  return `<div class="user-card glass-panel rounded-2xl p-4 flex flex-col gap-4" data-user-id="${escapeAttr(user.id)}">`
    + `<div class="flex items-center gap-3${details}">`
    + `<span class="w-12 h-12 shrink-0 rounded-xl bg-slate-950/50 flex items-center justify-center text-xl">${userRoleIconHtml(user)}</span>`
    + '<div class="flex-1 min-w-0">'
    + `<p class="text-sm font-black text-white truncate"><span class="user-card-name" data-no-translate>${escapeAttr(user.name)}</span>`
    + (self ? ' <span class="text-emerald-400 text-xs">(أنت)</span>' : '') + '</p>'
    + `<p class="text-xs text-slate-400 mt-0.5">${roleLine}</p></div>${status}</div>`
    + `<div class="grid grid-cols-2 gap-2 text-center${details}">`
    + `<div class="rounded-xl bg-slate-950/40 p-2"><p class="text-[10px] text-slate-400">الطلبات</p><p class="user-card-orders text-sm font-black text-white">${figures.count}</p></div>`
    + `<div class="rounded-xl bg-slate-950/40 p-2"><p class="text-[10px] text-slate-400">المبيعات</p><p class="user-card-sales text-sm font-black text-amber-400" data-no-translate>${isolatedMoneyText(escapeAttr(figures.sales))}</p></div>`
    + '</div>'
    + '<div class="flex gap-2">'
    + `<button type="button" onclick="openUserModal(${id})" class="touch-btn flex-1 py-2 rounded-xl bg-slate-800 hover:bg-slate-700 text-sky-400 text-xs font-bold flex items-center justify-center gap-1.5"><i class="fa-solid fa-pen"></i><span>تعديل</span></button>`
    + toggle + remove + '</div></div>';
}

function setUsersStat(id, value) {
  const element = document.getElementById(id);
  if (element) element.textContent = String(value);
}

function renderUsersView() {
  const users = usersList();
  setUsersStat('users-stat-total', users.length);
  setUsersStat('users-stat-admins', users.filter((user) => isAdminRole(user.role)).length);
  setUsersStat('users-stat-waiters', users.filter((user) => user.role === 'waiter').length);
  setUsersStat('users-stat-disabled', users.filter((user) => user.active === false).length);

  const search = document.getElementById('users-search');
  if (search && search.value !== usersFilter.q) search.value = usersFilter.q;
  document.querySelectorAll('.users-role-chip').forEach((chip) => {
    const chosen = chip.getAttribute('data-role') === usersFilter.role;
    chip.classList.toggle('bg-amber-500', chosen);
    chip.classList.toggle('text-luxury-950', chosen);
    chip.classList.toggle('bg-slate-800', !chosen);
    chip.classList.toggle('text-slate-300', !chosen);
  });

  const query = usersFilter.q.trim().toLowerCase();
  const shown = users.filter((user) => (usersFilter.role === 'all' || user.role === usersFilter.role)
    && (!query || String(user.name).toLowerCase().includes(query)));
  const grid = document.getElementById('users-grid');
  if (!grid) return;
  grid.innerHTML = shown.length
    ? shown.map(userCardHtml).join('')
    : '<p class="col-span-full text-center text-sm text-slate-400 py-10">لا يوجد مستخدمون مطابقون</p>';
}

// The editor never shows the stored PIN: the field starts empty, and an
// empty field on an existing account keeps its PIN.
function openUserModal(id) {
  if (!requireAdmin()) return;
  const user = id === undefined || id === null ? null : findUserById(id);
  const admin = Boolean(user) && isAdminRole(user.role);
  const mainAdmin = Boolean(user) && user.id === MAIN_ADMIN_ID;
  const pinNote = user
    ? '<p class="text-[11px] text-slate-500 mt-1">اترك الحقل فارغاً للإبقاء على الرمز الحالي.</p>'
    : '';
  openModal(modalHeaderHtml('fa-user-gear text-pink-400', user ? 'تعديل المستخدم' : 'إضافة مستخدم (مدير أو نادل)')
    + `<input type="hidden" id="usr-id" value="${user ? escapeAttr(user.id) : ''}">`
    + '<div class="space-y-4">'
    + '<label class="block"><span class="block text-xs font-bold text-slate-400 mb-1.5">اسم الموظف</span>'
    + `<input type="text" id="usr-name" value="${user ? escapeAttr(user.name) : ''}" autocomplete="off" class="w-full px-4 py-3 rounded-xl bg-slate-800 border border-slate-700 text-white focus:border-amber-500 outline-none"></label>`
    + '<label class="block"><span class="block text-xs font-bold text-slate-400 mb-1.5">الصلاحية (الدور)</span>'
    + `<select id="usr-role"${mainAdmin ? ' disabled' : ''} class="w-full px-4 py-3 rounded-xl bg-slate-800 border border-slate-700 text-white focus:border-amber-500 outline-none disabled:opacity-60">`
    + `<option value="waiter"${admin ? '' : ' selected'}>نادل (نقطة البيع والطاولات فقط)</option>`
    + `<option value="admin"${admin ? ' selected' : ''}>مدير (صلاحيات كاملة)</option></select></label>`
    + '<label class="block"><span class="block text-xs font-bold text-slate-400 mb-1.5">الرمز السري للدخول (4 أرقام PIN)</span>'
    + '<input type="password" id="usr-pin" inputmode="numeric" maxlength="4" autocomplete="new-password" dir="ltr" placeholder="مثال: 4821" '
    + 'class="w-full px-4 py-3 rounded-xl bg-slate-800 border border-slate-700 text-white tracking-[0.5em] placeholder:tracking-normal text-center focus:border-amber-500 outline-none">'
    + pinNote + '</label></div>'
    + '<div class="flex gap-3 mt-6">'
    + '<button type="button" onclick="closeModal()" class="touch-btn flex-1 py-3 rounded-xl bg-slate-800 text-slate-300 font-bold">إلغاء</button>'
    + '<button type="button" onclick="saveUser()" class="touch-btn flex-1 py-3 rounded-xl bg-amber-500 hover:bg-amber-400 text-luxury-950 font-black">حفظ المستخدم</button>'
    + '</div>');
}

async function saveUser() {
  if (!requireAdmin()) return;
  const id = fieldValue('usr-id');
  const name = fieldValue('usr-name').trim();
  let role = fieldValue('usr-role') === 'admin' ? 'admin' : 'waiter';
  const pin = fieldValue('usr-pin').trim();
  const editing = id !== '';
  const keepPin = editing && pin === '';

  if (!name || (!keepPin && !PIN_PATTERN.test(pin))) {
    showToast('يرجى إدخال الاسم ورمز PIN من 4 أرقام', 'warning');
    return;
  }
  const others = usersList().filter((user) => user.id !== id);
  if (!keepPin && others.some((user) => String(user.pin) === pin)) {
    showToast('رمز PIN مستخدم لدى موظف آخر، اختر رمزاً مختلفاً', 'warning');
    return;
  }
  if (others.some((user) => user.name === name)) {
    showToast('يوجد مستخدم بنفس الاسم', 'warning');
    return;
  }
  if (editing) {
    const existing = findUserById(id);
    if (!existing) {
      showToast('تعذر العثور على المستخدم', 'error');
      return;
    }
    // The setup administrator keeps his role whatever the form says.
    if (existing.id === MAIN_ADMIN_ID) role = existing.role;
    if (isAdminRole(existing.role) && !isAdminRole(role) && activeAdminsCount(id) === 0) {
      showToast('لا يمكن إزالة صلاحية آخر مدير في النظام', 'error');
      return;
    }
  }

  let savedId = id;
  const saved = await commitDatabaseChange(() => {
    if (!editing) {
      savedId = 'u_' + crypto.randomUUID();
      db.users.push({ id: savedId, name, role, pin, active: true });
      return;
    }
    const user = findUserById(id);
    if (user.name !== name) {
      // Orders name their user; other records keep the name they were made with.
      for (const order of db.orders) if (order && order.createdBy === user.name) order.createdBy = name;
    }
    user.name = name;
    user.role = role;
    if (!keepPin) user.pin = pin;
  });
  if (!saved) return;

  if (currentUser && currentUser.id === savedId) {
    currentUser = findUserById(savedId) || currentUser;
    setupUserPermissions();
  }
  closeModal();
  renderUsersView();
  initLoginScreen();
  showToast(editing ? 'تم تحديث بيانات المستخدم' : 'تمت إضافة المستخدم بنجاح', 'success');
}

function toggleUserActive(id) {
  if (!requireAdmin()) return;
  const user = findUserById(id);
  if (!user) return;
  if (currentUser && currentUser.id === user.id) {
    showToast('لا يمكنك تعطيل حسابك الحالي', 'error');
    return;
  }
  const disabling = isUserActive(user);
  if (disabling && isAdminRole(user.role) && activeAdminsCount(user.id) === 0) {
    showToast('لا يمكن تعطيل آخر مدير نشط', 'error');
    return;
  }
  user.active = !disabling;
  saveDB();
  renderUsersView();
  initLoginScreen();
  showToast(disabling ? 'تم تعطيل الحساب' : 'تم تفعيل الحساب', 'success');
}

function deleteUser(id) {
  if (!requireAdmin()) return;
  const user = findUserById(id);
  if (!user) return;
  if (user.id === MAIN_ADMIN_ID) {
    showToast('لا يمكن حذف المدير الرئيسي', 'error');
    return;
  }
  if (currentUser && currentUser.id === user.id) {
    showToast('لا يمكنك حذف حسابك الحالي', 'error');
    return;
  }
  if (isAdminRole(user.role) && isUserActive(user) && activeAdminsCount(user.id) === 0) {
    showToast('لا يمكن حذف آخر مدير نشط', 'error');
    return;
  }
  if (!window.confirm(`${translateUiText('حذف المستخدم')} "${user.name}" ${translateUiText('نهائياً؟')}`)) return;
  db.users.splice(db.users.indexOf(user), 1);
  saveDB();
  renderUsersView();
  initLoginScreen();
  showToast('تم حذف المستخدم', 'success');
}
