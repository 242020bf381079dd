// node customer_journeys.js <params.json>
// A new customer's road through the shipped pages, one step per run, in
// Debian's headless chromium: the only addresses typed are the site's root
// and the sign-in page; everything else is clicked, typed and chosen.
//   front     the front page -> a product -> its order link -> registration
//             -> sign out -> sign in; the header greets with the name
//   giftcard  a gift card typed with blanks instead of dashes; the balance
//   order     the catalogue -> a product -> a cycle and a coupon: the total
//             shown before buying -> buy
//   panel     my services -> the service (once the scheduler has activated
//             it) -> the product module's panel
//   upgrade   the panel's upgrade: the quoted price, then the confirmation
//   renew     the detail page's renewal: the amount in the confirmation,
//             then the result message
//   ticket    a new ticket (p.ticket.open), the staff's answer in the
//             console (p.ticket.staff), or the answer read back
// Every step keeps each page it reaches at desktop and at phone width
// (<n>-<step>-<page>-desktop.png, -phone.png) with the page's width at
// 390 px measured, and finds no error text on it (tests/browser/journey.js).
// params: {step, base, host, dir, username, name, email, password, ...}.
const j = require('./journey');

function sleep(ms) { return new Promise((r) => setTimeout(r, ms)); }

j.journey(async ({ p, out, browser }) => {
  out.shots = [];
  out.widths = {};
  const { page } = await j.openPage(browser, out);
  // Each page reached: both screenshots, its width at phone size, and no
  // raw reply, template error or English reply on it.
  // The staff's console pages are kept too, but their phone layout is
  // the console's own business (measure false).
  const shot = async (name, measure = true) => {
    const full = p.prefix + '-' + p.step + '-' + name;
    await j.shoot(page, p, full);
    if (measure) {
      await page.setViewportSize(j.PHONE);
      await sleep(150);
      out.widths[name] = await page.evaluate(() => document.documentElement.scrollWidth);
      await page.setViewportSize(j.DESKTOP);
    }
    out.shots.push(full + '-desktop.png', full + '-phone.png');
    await j.expectNoErrorText(page, out, p.step + ' ' + name);
  };
  const text = async (selector) => ((await page.textContent(selector)) || '').trim();
  const clickTo = async (selector, url) => {
    await Promise.all([page.waitForURL(url, { timeout: 20000 }), page.click(selector)]);
    await page.waitForLoadState('load');
  };
  // My services -> the detail page of the newest service.
  const openService = async () => {
    await j.clickMenu(page, '我的服务');
    await clickTo('#zd-myservice td[name=mbtn] a', /c=myservice&id=/);
    await page.waitForSelector('#ViewService > *', { timeout: 30000 });
  };

  {
    if (p.step === 'front') {
      await page.goto(p.base + '/', { waitUntil: 'load' });
      await shot('home');
      await clickTo('.hero a.button', /\/products\.html/);
      out.products = await page.$$eval('#catalogue .plan h3', (els) => els.map((e) => e.textContent.trim()));
      out.groups = await page.$$eval('#catalogue .group h2', (els) => els.map((e) => e.textContent.trim()));
      await shot('products');
      // Ordering needs an account: the order link leads to the sign-in page.
      await clickTo('#catalogue .plan:has(h3:text-is("' + p.product + '")) a.button', /\/client/);
      out.orderLink = page.url();
      await clickTo('a:text-is("注册新账户")', /c=reg/);
      await page.fill('#zd-r-username', p.username);
      await page.fill('#zd-r-name', p.name);
      await page.fill('#zd-r-email', p.email);
      await page.fill('#zd-r-password', p.password);
      await page.fill('#zd-r-password1', p.password);
      await shot('register');
      await clickTo('#zd-reg button[type=submit]', /\/rConsole/);
      out.headerAfterRegister = await text('.zd-user');
      await clickTo('a.zd-signout', /\/client/);
      await page.fill('#zd-username', p.email);
      await page.fill('#zd-password', p.password);
      await shot('sign-in');
      await clickTo('#zd-login button[type=submit]', /\/rConsole/);
      out.header = await text('.zd-user');
      out.dashboardStatus = await page.$$eval('#zd-dash-status th', (els) => els.map((e) => e.textContent.trim()));
      await shot('signed-in');
    } else if (p.ticket && p.ticket.staff) {
      await j.signInConsole(page, p, p.staff.username, p.staff.password, p.staff.aps);
    } else {
      await j.signInClient(page, p, p.email, p.password);
    }

    if (p.step === 'giftcard') {
      await clickTo('#zd-dashboard a:text-is("账户充值")', /c=finance/);
      out.balanceBefore = await text('#zd-balance');
      await page.fill('#zd-cardcode', p.cardcode);
      await shot('card-typed');
      // The page reloads itself 1.5 s after the message, to show the new
      // balance; on a busy machine that reload could land in the middle of
      // the message's screenshots. The reload's request is held until they
      // are taken: the old page stays until the new one arrives.
      let release;
      const screenshotsTaken = new Promise((resolve) => { release = resolve; });
      const holdReload = async (route) => {
        if (route.request().isNavigationRequest()) await screenshotsTaken;
        await route.continue();
      };
      await page.route(/c=finance/, holdReload);
      const reloaded = page.waitForNavigation({ waitUntil: 'load', timeout: 20000 });
      await page.click('#zd-cardpay button[type=submit]');
      await page.waitForSelector('#zd-cardpay .zd-msg.zd-ok', { timeout: 15000 });
      out.message = await text('#zd-cardpay .zd-msg');
      await shot('card-redeemed');
      release();
      await reloaded;
      await page.unroute(/c=finance/, holdReload);
      out.balanceAfter = await text('#zd-balance');
    }

    if (p.step === 'order') {
      await j.clickMenu(page, '产品订购');
      await page.waitForSelector('.zd-cat-product', { timeout: 15000 });
      out.catalogue = await page.$$eval('.zd-cat-product b', (els) => els.map((e) => e.textContent.trim()));
      await shot('catalogue');
      await clickTo('.zd-cat-product:has(b:text-is("' + p.product + '"))', /c=order&pid=/);
      await page.waitForSelector('#zd-order-form:not(.zd-hidden)', { timeout: 15000 });
      await page.selectOption('#zd-order-cycle', String(p.cycle));
      out.listTotal = await text('#zd-order-price');
      if (p.badCoupon) {
        await page.fill('#zd-order-coupon', p.badCoupon);
        await page.locator('#zd-order-coupon').blur();
        await page.waitForSelector('#zd-order-coupon-note.zd-err', { timeout: 15000 });
        out.badCouponNote = await text('#zd-order-coupon-note');
        await page.fill('#zd-order-coupon', '');
      }
      await page.fill('#zd-order-coupon', p.coupon);
      await page.locator('#zd-order-coupon').blur();
      await page.waitForSelector('#zd-order-coupon-note.zd-ok', { timeout: 15000 });
      out.couponNote = await text('#zd-order-coupon-note');
      out.total = await text('#zd-order-price');
      await shot('total-before-paying');
      await page.click('#zd-order-submit');
      await page.waitForSelector('#zd-order-done:not(.zd-hidden)', { timeout: 30000 });
      out.serviceId = await text('#zd-order-sid');
      await sleep(500);
      out.balanceAfter = await text('#zd-order-balance');
      await shot('ordered');
    }

    if (p.step === 'panel') {
      // The service waits for its activation, which the scheduler beside
      // the server runs; the list is looked at again until it shows it.
      await j.clickMenu(page, '我的服务');
      for (let i = 0; i < 60; i++) {
        out.status = await text('#zd-myservice td[name=status]');
        if (out.status === '正常') break;
        await sleep(1000);
        await j.clickMenu(page, '我的服务');
      }
      await shot('services');
      await clickTo('#zd-myservice td[name=mbtn] a', /c=myservice&id=/);
      await page.waitForSelector('#ViewService > *', { timeout: 30000 });
      out.panel = ((await page.innerText('#ViewService')) || '').trim();
      out.redTexts = await page.$$eval('#ViewService p[style*="color"]', (els) => els.map((e) => e.textContent));
      out.remaining = await text('#zd-view-remaining') + ' ' + await text('#zd-view-remaining-unit');
      await shot('detail');
    }

    if (p.step === 'upgrade') {
      await openService();
      await page.click('#demo-upgrade-quote');
      await page.waitForSelector('#demo-upgrade-offer:not(.zd-hidden)', { timeout: 30000 });
      out.quoted = await text('#demo-upgrade-charge');
      await shot('quoted');
      await page.click('#demo-upgrade-confirm');
      await page.waitForSelector('#demo-upgrade-msg.zd-ok', { timeout: 30000 });
      out.message = await text('#demo-upgrade-msg');
      await shot('upgraded');
    }

    if (p.step === 'renew') {
      await openService();
      await page.selectOption('#zd-view-cycle', String(p.cycle));
      await page.click('#zd-view-renew-ask');
      await page.waitForSelector('#zd-view-confirm:not(.zd-hidden)', { timeout: 15000 });
      out.confirmation = await text('#zd-view-confirm-text');
      await shot('confirmation');
      await Promise.all([page.waitForNavigation({ waitUntil: 'load', timeout: 30000 }), page.click('#zd-view-renew-go')]);
      await page.waitForSelector('#zd-view-msg.zd-ok', { timeout: 15000 });
      out.message = await text('#zd-view-msg');
      await shot('renewed');
    }

    if (p.step === 'ticket' && p.ticket.staff) {
      await shot('console', false);
      // A child entry of the console's menu: its group opens first.
      await page.click('#zd-leftmenu a.as:text-is("工单与公告")');
      await clickTo('#zd-leftmenu a.as[href="?c=ticket"]', /c=ticket/);
      await clickTo('#zd-tk-list td[name=title] a', /c=viewticket/);
      await page.fill('#zd-tv-reply textarea[name=content]', p.ticket.reply);
      await shot('staff-reply', false);
      // The page reloads itself after a reply.
      const reloaded = page.waitForNavigation({ waitUntil: 'load', timeout: 20000 });
      await page.click('#zd-tv-reply button[type=submit]');
      await page.waitForSelector('#zd-tv-reply .zd-msg.zd-ok', { timeout: 15000 });
      await reloaded;
    } else if (p.step === 'ticket') {
      await j.clickMenu(page, '工单中心');
      if (p.ticket.open) {
        await page.fill('#zd-tk-title', p.ticket.title);
        await page.fill('#zd-tk-content', p.ticket.content);
        await shot('new-ticket');
        await Promise.all([page.waitForNavigation({ waitUntil: 'load', timeout: 20000 }), page.click('#zd-tk-submit')]);
        out.listed = await text('#zd-tk-list td[name=title]');
        await shot('opened');
      } else {
        await clickTo('#zd-tk-list td[name=title] a', /c=myviewticket/);
        await page.waitForSelector('#zd-tk-thread .zd-ticket-body', { timeout: 15000 });
        out.posts = await page.$$eval('#zd-tk-thread .zd-ticket-body', (els) => els.map((e) => e.innerText.trim()));
        await shot('reply-read');
      }
    }
  }
});
