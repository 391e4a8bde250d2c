// The workstation feature's one contribution: the workstation route, listed in the sidebar first.
import { contributions } from '../../app/contributions';
import { workstationTexts as t } from './texts';
import { WorkstationPage } from './WorkstationPage';

contributions.routes.add('workstation', { title: t.title, View: WorkstationPage, nav: { order: 10 } });
