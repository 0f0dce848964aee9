import { Outlet } from '@tanstack/react-router';
import { ResultWarmUp } from '../screens/dictionary/ResultWarmUp';
import { ProgressSheet } from './ProgressSheet';
import { Sidebar } from './Sidebar';
import { Titlebar } from './Titlebar';
import { UpdateBanner } from './UpdateBanner';

export function AppLayout() {
  return (
    <div className="app">
      <Titlebar />
      <UpdateBanner />
      <div className="app-body">
        <Sidebar />
        <main className="main">
          <Outlet />
          <ResultWarmUp />
        </main>
      </div>
      <ProgressSheet />
    </div>
  );
}
